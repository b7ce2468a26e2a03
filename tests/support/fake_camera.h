// A camera object whose every IOrvalix operation records its slot and arguments and answers with its
// slot number, for tests of the layers above the camera object.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/interfaces.h"

namespace orvalix::test {

template <class T>
uint64_t ArgBits(T v) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
    else if constexpr (std::is_floating_point_v<T>) {
        double d = v;
        uint64_t u;
        std::memcpy(&u, &d, sizeof(u));
        return u;
    } else return static_cast<uint64_t>(v);
}

template <class T>
T ArgValue(int i) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + 0x10 * i));
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(1.5 + i);
    else return static_cast<T>(11 + i);
}

class FakeCamera : public OrvalixT {
public:
    int nLastSlot = 0;
    std::vector<uint64_t> aArgs;
    void* pStillImage = nullptr;  // answer to QueryInterface; null exercises the E_NOTIMPL path

    template <int nSlot, class... A>
    void Record(A... a) {
        nLastSlot = nSlot;
        aArgs = {ArgBits(a)...};
    }

    int QueryInterface(const OrvalixIid&, void** ppv) override {
        nLastSlot = 1;
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    unsigned int AddRef() override { return 2; }
    unsigned int Release() override { return 2; }

#define ORVALIX_FAKE_SLOT_(slot, ret, name, params, args) \
    ret name params override {                            \
        Record<slot> args;                                \
        if constexpr (!std::is_void_v<ret>) return static_cast<ret>(slot); \
    }
    ORVALIX_IFACE(ORVALIX_FAKE_SLOT_)
#undef ORVALIX_FAKE_SLOT_
};

}  // namespace orvalix::test
