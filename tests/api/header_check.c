/* Compiled as strict C: the header alone must be enough for a C program. */
#include "orvalix.h"

int OrvalixHeaderCheckC(void) {
    OrvalixInstV2 aInst[ORVALIX_MAX];
    unsigned int (*pfnEnum)(OrvalixInstV2*) = &Selvarion_EnumV2;
    (void)pfnEnum;
    return (int)(sizeof aInst / sizeof aInst[0]);
}
