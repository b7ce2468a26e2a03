// The two macros that give every family its sensor class basics and its concrete camera class.
//
//   class CSony12 : public CEzusbSony, public PLHlper<CSony12> {
//       ORVALIX_SENSOR_CLASS(CSony12, Family::Sony12, CEzusbSony)
//       uint16_t nLineLength = 2320;  // the family's own members and hooks follow
//   };
//   ORVALIX_FAMILY_IMPL(Sony12)
//
// ImplSony12 derives from OrvalixImpl<CSony12, eSizeSony12> and then CSony12: one allocation holds
// the camera object, the device part and the helper part. Its destructor overrides those of all
// three parts, so deleting through any of them takes down the whole object, helper part first,
// then the device part, then the camera object.
#pragma once

#include "families/framework/family_args.h"
#include "families/framework/family_constants.h"
#include "families/framework/orvalix_impl.h"
#include "families/framework/pl_hlper.h"
#include "usb/ezusb_boards.h"

// Inside the class body of a sensor class (or of a class template shared by several families):
// the device class, the family, the constructor of both parts and the first member, the
// resolution index the sensor is programmed for.
#define ORVALIX_SENSOR_CLASS(Class, Fam, Dev)                                                                   \
public:                                                                                                         \
    using Device = Dev;                                                                                         \
    static constexpr ::orvalix::Family kFamily = Fam;                                                           \
    explicit Class(const ::orvalix::FamilyArgs& a)                                                              \
        : Dev(::orvalix::ConstantsOf(kFamily).nTransferBytes, ::orvalix::BulkEndpointOf(kFamily), a.pModel, a.pszId), \
          ::orvalix::PLHlper<Class>(a) {}                                                                       \
    int32_t nResolutionIndex = 0;

// The concrete camera class of family F, after C<F>.
#define ORVALIX_FAMILY_IMPL(F)                                                                                  \
    using eSize##F = eSize<Family::F>;                                                                          \
    class Impl##F final : public OrvalixImpl<C##F, eSize##F>, public C##F {                                     \
    public:                                                                                                     \
        static constexpr Family kFamily = Family::F;                                                            \
        explicit Impl##F(const FamilyArgs& a) : OrvalixImpl<C##F, eSize##F>(a), C##F(this->WithKeyPath(a)) {    \
            this->FinishConstruction(*this);                                                                    \
        }                                                                                                       \
        ~Impl##F() override = default;                                                                          \
        int get_ExpTimeRange(unsigned int* pMin, unsigned int* pMax, unsigned int* pDef) override {             \
            return WriteExpTimeRange(Family::F, pMin, pMax, pDef);                                              \
        }                                                                                                       \
        int get_ExpoAGainRange(unsigned short* pMin, unsigned short* pMax, unsigned short* pDef) override {     \
            return WriteExpoAGainRange(Family::F, pMin, pMax, pDef);                                            \
        }                                                                                                       \
    };
