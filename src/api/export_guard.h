// What every exported function shares: no exception crosses the C ABI.
#pragma once

#include <new>
#include <type_traits>

#include "api/api_table.h"

namespace orvalix::api {

template <class R>
R FailureResult(bool bOutOfMemory) {
    if constexpr (std::is_same_v<R, int>) return bOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
    else if constexpr (!std::is_void_v<R>) return R{};
}

// Runs f; an escaping exception becomes the function's failure value (null handle, 0 count,
// E_OUTOFMEMORY for allocation failure, E_FAIL otherwise).
template <class R, class F>
R Guard(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return FailureResult<R>(true);
    } catch (...) {
        return FailureResult<R>(false);
    }
}

}  // namespace orvalix::api
