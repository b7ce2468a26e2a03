// C-style trampolines through which the helper reaches the camera object's event handlers; the
// context is the object's OrvalixImplCallback face.
#pragma once

namespace orvalix {

void CallOnExposure(void* pFace);
void CallOnTempTint(int nTemp, int nTint, void* pFace);
void CallOnChrome(void* pFace);
void CallOnBlackBalance(const unsigned short aSub[3], void* pFace);
void CallOnFfcDone(void* pFace);
void CallOnDfcDone(void* pFace);

}  // namespace orvalix
