/*
 * Counts down the failures that tests arm for each kind of resource. SeamFails reads bArmed
 * without a lock and enters FailsArmed only when it is set. The mutex guards the budgets, and
 * UpdateArmed, called with it held, clears the flag once no failures remain.
 */
#include "core/resource_seam.h"

#include <mutex>

namespace orvalix {

namespace seam_detail {

std::atomic<bool> bArmed{false};

namespace {

struct Budget {
    int nSkip = 0;
    int nFail = 0;
};

std::mutex mtxSeam;
Budget aBudget[kSeamResourceCount];

void UpdateArmed() {
    bool b = false;
    for (const Budget& budget : aBudget) b = b || budget.nFail > 0;
    bArmed.store(b, std::memory_order_relaxed);
}

}  // namespace

// With nSkip 2 and nFail 1, two calls return false, the third returns true, and later ones return
// false.
bool FailsArmed(SeamResource eResource) {
    std::lock_guard lock(mtxSeam);
    Budget& budget = aBudget[static_cast<int>(eResource)];
    if (budget.nFail <= 0) return false;
    if (budget.nSkip > 0) {
        --budget.nSkip;
        return false;
    }
    --budget.nFail;
    UpdateArmed();
    return true;
}

}  // namespace seam_detail

void ArmSeam(SeamResource eResource, int nSkip, int nFail) {
    std::lock_guard lock(seam_detail::mtxSeam);
    seam_detail::aBudget[static_cast<int>(eResource)] = {nSkip, nFail};
    seam_detail::UpdateArmed();
}

int SeamFailuresLeft(SeamResource eResource) {
    std::lock_guard lock(seam_detail::mtxSeam);
    return seam_detail::aBudget[static_cast<int>(eResource)].nFail;
}

void DisarmSeams() {
    std::lock_guard lock(seam_detail::mtxSeam);
    for (auto& budget : seam_detail::aBudget) budget = {};
    seam_detail::UpdateArmed();
}

}  // namespace orvalix
