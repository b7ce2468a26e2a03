// Lists the attached cameras.
#include <cstdio>

#include "orvalix.h"

int main() {
    std::printf("orvalix %s\n", Orvalix_Version());
    OrvalixInstV2 aInst[16];
    unsigned n = Orvalix_EnumV2(aInst);
    std::printf("%u camera(s)\n", n);
    for (unsigned i = 0; i < n; ++i) std::printf("  %s  %s\n", aInst[i].szDisplayName, aInst[i].szId);
    return 0;
}
