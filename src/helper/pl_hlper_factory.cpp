// The helper's part of the factory data: parsed lists per resolution, the current list, the serial
// number and the production date.
#include <cstring>

#include "helper/pl_hlper_base.h"

namespace orvalix {

void PLHlperBase::ParseFactoryData(std::span<const uint8_t> bytes) {
    SequenceLock lock(*this);
    ClearDefectLists();
    const FactoryRecord rec = ParseFactoryRecord(bytes, nResolutionCount);
    if (rec.bSerialValid && !bSerialValid) {
        std::memcpy(szSerial, rec.szSerial, sizeof(szSerial));
        bSerialValid = 1;
    }
    if (!rec.bListsValid) return;
    for (uint32_t i = 0; i < nResolutionCount && i < rec.lists.size(); ++i) {
        aDefectLists[i].points = rec.lists[i];
        aDefectLists[i].nCount = static_cast<int32_t>(rec.lists[i].size());
    }
}

void PLHlperBase::ClearDefectLists() {
    SequenceLock lock(*this);
    for (auto& list : aDefectLists) list.Reset();
    curDefectList.Reset();
}

void PLHlperBase::SelectDefectList() {
    SequenceLock lock(*this);
    curDefectList.Reset();
    ValidateDefectList(GetDefectListIndex(nResIndex), nRawWidth, nRawHeight);
}

// Points outside the frame are dropped (moving them would mark a good pixel); points within two
// pixels of the border stay where they are, not correctable. The stored list keeps every point, so
// another frame size is checked afresh.
void PLHlperBase::ValidateDefectList(uint32_t nIndex, int32_t nWidth, int32_t nHeight) {
    SequenceLock lock(*this);
    if (nIndex >= aDefectLists.size()) return;
    DefectList& list = aDefectLists[nIndex];
    if (list.nCount < 0) return;
    list.bValidated = 1;
    list.nValidWidth = nWidth;
    list.nValidHeight = nHeight;
    curDefectList.Reset();
    for (const DefectPoint& pt : list.points) {
        if (pt.x < 0 || pt.y < 0 || pt.x >= nWidth || pt.y >= nHeight) continue;
        const bool bInner = pt.x >= 2 && pt.x < nWidth - 2 && pt.y >= 2 && pt.y < nHeight - 2;
        curDefectList.points.push_back(DefectPoint{pt.x, pt.y, bInner ? 1 : 0});
    }
    curDefectList.bValidated = 1;
    curDefectList.nValidWidth = nWidth;
    curDefectList.nValidHeight = nHeight;
    curDefectList.nCount = static_cast<int32_t>(curDefectList.points.size());
}

int PLHlperBase::get_SerialNumber(char sn[32]) {
    if (sn == nullptr) return E_POINTER;
    if (!EnsureOpen()) return E_UNEXPECTED;
    SequenceLock lock(*this);
    if (!bSerialValid) return E_FAIL;
    std::memcpy(sn, szSerial, sizeof(szSerial));
    return S_OK;
}

int PLHlperBase::get_ProductionDate(char szDate[10]) {
    if (szDate == nullptr) return E_POINTER;
    char szSn[32];
    const int hr = get_SerialNumber(szSn);
    if (hr != S_OK) return hr;
    FormatProductionDate(szSn, szDate);
    return S_OK;
}

}  // namespace orvalix
