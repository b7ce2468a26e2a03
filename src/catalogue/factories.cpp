// Factories of the families whose camera classes are not built yet: they build nothing, so
// opening such a product gives no camera. A family leaves this list when its own factory exists.
#include "catalogue/factories.h"

#define ORVALIX_FAMILIES_WITHOUT_FACTORY(X) \
    X(Ccd01) X(Ccd02) X(Ccd03) X(Ccd04) X(Ccd05) X(Ccd06) X(Ccd07) X(Ccd08) X(Ccd09) X(Ccd10) \
    X(Ccd11) X(Ccd12) X(Ccd13) X(Ccd14) \
    X(Cmos01) X(Cmos02) X(Cmos03) X(Cmos04) X(Cmos05) X(Cmos06) X(Cmos07) X(Cmos08) X(Cmos09) \
    X(Cmos10) X(Cmos11) X(Cmos12) X(Cmos13) \
    X(Sony01) X(Sony02) X(Sony03) X(Sony04) X(Sony05) X(Sony06) X(Sony07) X(Sony08) X(Sony09) \
    X(Sony10) X(Sony11) X(Sony12) X(Sony13) X(Sony14) X(Sony15) X(Sony16) X(Sony17) X(Sony18) \
    X(Sony19) X(Sony20) X(Sony21) X(Sony22) X(Sony23) X(Sony24) X(Sony25) X(Sony26) X(Sony27) \
    X(Sony28) X(Sony29) X(Sony30)

namespace orvalix {

#define ORVALIX_NO_FACTORY_(F) \
    BaseImpl* Create##F(const char*, const char*, int, const OrvalixModelInfoV2*) { return nullptr; }
ORVALIX_FAMILIES_WITHOUT_FACTORY(ORVALIX_NO_FACTORY_)
#undef ORVALIX_NO_FACTORY_

}  // namespace orvalix
