/* Another header defined two of the codes first: the header must still define every other one. */
#define S_OK 0
#define E_FAIL ((int)0x80004005L)
#include "orvalix.h"

int OrvalixHeaderGuardCheckC(void) {
    const int aCodes[] = {S_OK,         S_FALSE,      E_NOTIMPL,     E_NOINTERFACE, E_POINTER,
                          E_FAIL,       E_UNEXPECTED, E_INVALIDARG,  E_OUTOFMEMORY, RPC_E_WRONG_THREAD};
    return aCodes[0] + (int)(sizeof aCodes / sizeof aCodes[0]) - 10;
}
