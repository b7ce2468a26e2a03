// The factory of every camera family: one allocation of the family's camera class. A failure while
// building (memory, the pipeline record) leaves as an exception after the parts already built are
// taken down; nothing is sent to the device.
#include "catalogue/factories.h"

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/sony/sony_families.h"

namespace orvalix {

#define ORVALIX_DEFINE_FACTORY_(F)                                                                    \
    BaseImpl* Create##F(const char* pszId, const char* pszKey, int nOpenFlag, const OrvalixModelInfoV2* pModel) { \
        return new Impl##F(FamilyArgs{pszId, pszKey, nOpenFlag, pModel});                             \
    }
ORVALIX_CAMERA_FAMILIES(ORVALIX_DEFINE_FACTORY_)
#undef ORVALIX_DEFINE_FACTORY_

}  // namespace orvalix
