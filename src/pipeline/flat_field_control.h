// Control words of the flat-field (OPTION_FFC) and dark-field (OPTION_DFC) corrections as the
// pipeline record sees them: arming a capture, the option value, the state word read back.
#pragma once

#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Arms a capture of the stored frame count (1 when it is 0): the next that many processed frames
// are averaged. A result that exists stays in use until the capture replaces it. 0 for a null
// record, else 1.
template <class TSample>
int FfcOnePush(ImagePipeline<TSample>* p);
template <class TSample>
int DfcOnePush(ImagePipeline<TSample>* p);

// The option value: -1 drops the result and cancels a capture under way (correction off, frame
// counts 0, the done callback due when anything was dropped); 1 switches the correction on when a
// result exists; 0 switches it off; 0xFF000000 .. 0xFFFFFFFE set the frame count of the next
// capture to the low byte; other values change nothing. A due callback is called after the field
// lock is released, or, with pDonePending, left to the caller (set to whether it is due), who
// calls it once it holds no lock of its own. 0 for a null record, else 1.
template <class TSample>
int PutFfcOption(ImagePipeline<TSample>* p, uint32_t nValue, bool* pDonePending = nullptr);
template <class TSample>
int PutDfcOption(ImagePipeline<TSample>* p, uint32_t nValue, bool* pDonePending = nullptr);

// State word: bits 0-7 are 0 without a result, 1 with a result and the correction on, 2 with a
// result and the correction off; during a capture bits 16-23 hold the frame count and bits 8-15
// the frames taken. 0 for a null record.
template <class TSample>
uint32_t GetFfcOption(ImagePipeline<TSample>* p);
template <class TSample>
uint32_t GetDfcOption(ImagePipeline<TSample>* p);

extern template int FfcOnePush<uint8_t>(ImagePipeline<uint8_t>*);
extern template int DfcOnePush<uint8_t>(ImagePipeline<uint8_t>*);
extern template int PutFfcOption<uint8_t>(ImagePipeline<uint8_t>*, uint32_t, bool*);
extern template int PutDfcOption<uint8_t>(ImagePipeline<uint8_t>*, uint32_t, bool*);
extern template uint32_t GetFfcOption<uint8_t>(ImagePipeline<uint8_t>*);
extern template uint32_t GetDfcOption<uint8_t>(ImagePipeline<uint8_t>*);
extern template int FfcOnePush<uint16_t>(ImagePipeline<uint16_t>*);
extern template int DfcOnePush<uint16_t>(ImagePipeline<uint16_t>*);
extern template int PutFfcOption<uint16_t>(ImagePipeline<uint16_t>*, uint32_t, bool*);
extern template int PutDfcOption<uint16_t>(ImagePipeline<uint16_t>*, uint32_t, bool*);
extern template uint32_t GetFfcOption<uint16_t>(ImagePipeline<uint16_t>*);
extern template uint32_t GetDfcOption<uint16_t>(ImagePipeline<uint16_t>*);

}  // namespace orvalix
