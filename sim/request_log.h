// Ordered log of decoded requests, for tests to assert sequences on.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/sim_types.h"

namespace orvalix::sim {

class RequestLog {
public:
    RequestLog() : t0_(std::chrono::steady_clock::now()) {}

    // Stamps sequence number and time; returns the stored entry's index.
    size_t Append(LogEntry entry);
    LogEntry& At(size_t nIndex) { return entries_.at(nIndex); }
    const std::vector<LogEntry>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

private:
    std::chrono::steady_clock::time_point t0_;
    uint64_t nNextSeq_ = 0;
    std::vector<LogEntry> entries_;
};

// Entries of one operation, in order.
std::vector<LogEntry> Select(const std::vector<LogEntry>& entries, Op eOp);
// The operations in order (for sequence assertions).
std::vector<Op> Ops(const std::vector<LogEntry>& entries);

}  // namespace orvalix::sim
