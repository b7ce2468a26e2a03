/*
 * Gives board classes and operations their printable names and keeps the ordered list of decoded
 * requests. Append stamps an entry and stores it, while Select and Ops work on a copied or
 * borrowed list and return new vectors. The log does no locking of its own; SimCamera calls it
 * with its mutex held.
 */
#include "sim/request_log.h"

namespace orvalix::sim {

const char* BoardClassName(BoardClass eBoard) {
    switch (eBoard) {
        case BoardClass::Ccd: return "ccd";
        case BoardClass::Cmos: return "cmos";
        case BoardClass::Sony: return "sony";
    }
    // Reached only by a value outside the listed enumerators, so the result is never null.
    return "?";
}

// Each name is spelled like its enumerator; a new Op needs a case here or it prints as "?".
const char* OpName(Op eOp) {
    switch (eOp) {
        case Op::SystemInit: return "SystemInit";
        case Op::CcdWriteRegister: return "CcdWriteRegister";
        case Op::ReadRegister: return "ReadRegister";
        case Op::ReadIspRegister: return "ReadIspRegister";
        case Op::WriteRegister: return "WriteRegister";
        case Op::WriteAuxRegister: return "WriteAuxRegister";
        case Op::ReadInfoByte: return "ReadInfoByte";
        case Op::Ready: return "Ready";
        case Op::SystemFini: return "SystemFini";
        case Op::GetFwVersion: return "GetFwVersion";
        case Op::GetHwVersion: return "GetHwVersion";
        case Op::ReadFactoryData: return "ReadFactoryData";
        case Op::SetReadout: return "SetReadout";
        case Op::ResetHw: return "ResetHw";
        case Op::WriteSensorRegister: return "WriteSensorRegister";
        case Op::ReadSensorRegister: return "ReadSensorRegister";
        case Op::ReadTemperature: return "ReadTemperature";
        case Op::Sync: return "Sync";
        case Op::St4State: return "St4State";
        case Op::St4Guide: return "St4Guide";
        case Op::WriteTable: return "WriteTable";
        case Op::WriteBlock: return "WriteBlock";
        case Op::ReadUart: return "ReadUart";
        case Op::WriteUart: return "WriteUart";
        case Op::SetLed: return "SetLed";
        case Op::WriteEeprom: return "WriteEeprom";
        case Op::ReadEeprom: return "ReadEeprom";
        case Op::HandshakeOut: return "HandshakeOut";
        case Op::HandshakeIn: return "HandshakeIn";
        case Op::Standard: return "Standard";
        case Op::Unknown: return "Unknown";
        case Op::ClearHalt: return "ClearHalt";
        case Op::ResetDevice: return "ResetDevice";
        case Op::Annotation: return "Annotation";
    }
    return "?";
}

// Overwrites any sequence number or time the caller had set. The index equals the sequence number
// only until the first Clear, which empties the list but does not restart the numbering: after 57
// entries and a Clear, the next one has index 0 and sequence number 57.
size_t RequestLog::Append(LogEntry entry) {
    entry.nSeq = nNextSeq_++;
    // Microseconds since the log was constructed, on a clock that never runs backwards.
    entry.nTimeUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0_).count());
    entries_.push_back(std::move(entry));
    return entries_.size() - 1;
}

// Returns copies, so the result outlives later changes to the list.
std::vector<LogEntry> Select(const std::vector<LogEntry>& entries, Op eOp) {
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries)
        if (e.eOp == eOp) out.push_back(e);
    return out;
}

std::vector<Op> Ops(const std::vector<LogEntry>& entries) {
    std::vector<Op> out;
    out.reserve(entries.size());
    for (const LogEntry& e : entries) out.push_back(e.eOp);
    return out;
}

}  // namespace orvalix::sim
