/*
 * Plays the device side of a USB camera: it answers control requests, keeps the register and
 * memory state, and delivers bulk packets. OnControl sends standard requests to HandleStandard and
 * vendor requests, subject to injected faults, to HandleVendor, which updates state_ and then
 * calls the personality through pHooks_. Masked requests can be decoded only after a ready request
 * has supplied the mask. OnBulkIn draws packets from frames_, which can ask NextGeneratedFrame for
 * new frames. The entry points lock the shared mutex, and the private helpers rely on it being
 * held.
 */
#include "sim/sim_camera.h"

#include <cerrno>
#include <cmath>

#include "sim/usb_descriptors.h"
#include "usb/firmware_codec.h"

namespace orvalix::sim {

namespace {

// A device may not return more than the host asked for; a shorter reply is left as it is.
std::vector<uint8_t> Truncated(std::vector<uint8_t> reply, uint16_t wLength) {
    if (reply.size() > wLength) reply.resize(wLength);
    return reply;
}

// The word goes out high byte first, followed by the acknowledge byte: 0x230B becomes 0x23, 0x0B,
// kAck.
std::vector<uint8_t> Word3(uint16_t nValue) {
    return {static_cast<uint8_t>(nValue >> 8), static_cast<uint8_t>(nValue & 0xFF), vr::kAck};
}

// The temperature word: 11-bit two's complement in units of 0.125 degC, left-aligned, big-endian.
std::vector<uint8_t> TemperatureReply(float fDegC) {
    // 25.5 degC is 204 steps, 0x0CC, which shifted left by 5 gives 0x1980 and the bytes 0x19,
    // 0x80. For -1 degC, -8 masked to 11 bits is 0x7F8, giving 0xFF00. The format holds -128 to
    // 127.875; values beyond that wrap.
    const long nSteps = std::lround(static_cast<double>(fDegC) / 0.125);
    const uint16_t w = static_cast<uint16_t>((static_cast<uint32_t>(nSteps) & 0x7FF) << 5);
    return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)};
}

// Stands in for the personality while a refused request is decoded: the base hooks read the state
// and change nothing outside it, and the state itself is put back afterwards.
class InertPersonality final : public Personality {
public:
    const char* Name() const override { return "inert"; }
    // Frames are made through pPersonality_ and not through pHooks_, so this empty result never
    // reaches the bulk endpoint.
    std::vector<uint8_t> MakeFrame(const CameraState&, uint32_t) override { return {}; }
};

// Tells which requests arrive XORed with the mask word. It has to agree with the decoding in
// HandleVendor, where CCD boards likewise take auxiliary writes in clear.
bool IsMaskedRequest(uint8_t bRequest, BoardClass eBoard) {
    switch (bRequest) {
        case vr::kCcdWriteRegister:
        case vr::kWriteRegister:
        case vr::kWriteSensorRegister: return true;
        case vr::kWriteAuxRegister: return eBoard != BoardClass::Ccd;
        default: return false;
    }
}

}  // namespace

// A null personality is replaced by the generic one and a null mutex by a private one; passing the
// same mutex to several cameras serialises them. pHooks_ is initialised from pPersonality_, so
// that member has to be declared before it.
SimCamera::SimCamera(const CameraConfig& config, std::unique_ptr<Personality> pPersonality,
                     std::shared_ptr<std::mutex> pMutex)
    : config_(config),
      pPersonality_(pPersonality ? std::move(pPersonality) : std::make_unique<GenericPersonality>()),
      pMutex_(pMutex ? std::move(pMutex) : std::make_shared<std::mutex>()),
      pHooks_(pPersonality_.get()) {
    // The configuration and log pointer are set before OnReset, so that the personality finds them
    // in place when it runs.
    state_.config = config_;
    state_.pLog = &log_;
    pPersonality_->OnReset(state_);
}

void SimCamera::SetWake(std::function<void()> fnWake) {
    std::lock_guard lock(*pMutex_);
    fnWake_ = std::move(fnWake);
}

// Runs the callback with the mutex held. As std::mutex is not recursive, the callback must not
// call back into this camera's locking methods on the same thread.
void SimCamera::Wake() {
    if (fnWake_) fnWake_();
}

// Handles one request under the lock: decode, apply a fault, trim the reply, log, wake. The entry
// is filled in by reference and appended last, so anything a personality logs while handling the
// request comes before it.
ControlResult SimCamera::OnControl(const SetupPacket& setup, const uint8_t* pOut, size_t nOut) {
    std::lock_guard lock(*pMutex_);
    LogEntry entry;
    entry.setup = setup;
    if (!setup.IsIn() && pOut && nOut) entry.data.assign(pOut, pOut + nOut);

    ControlResult result;
    if (!setup.IsVendor()) {
        result = HandleStandard(setup, entry);
    } else {
        auto itFault = faults_.find(setup.bRequest);
        // Kept as a copy, because the stored fault may be erased just below while its settings are
        // still needed.
        std::optional<RequestFault> fault;
        if (itFault != faults_.end()) {
            fault = itFault->second;
            // A count of 1 is the last use, a larger one is counted down, and 0 keeps the fault
            // until it is replaced or cleared. This happens before the direction check, so an OUT
            // request uses up a reply fault's count even though its reply is not changed.
            if (itFault->second.nCount == 1) faults_.erase(itFault);
            else if (itFault->second.nCount > 1) --itFault->second.nCount;
            // An OUT request has no reply to change.
            const bool bReplyFault =
                fault->eKind == RequestFault::Kind::ReplyByte || fault->eKind == RequestFault::Kind::ShortReply;
            if (bReplyFault && !setup.IsIn()) fault.reset();
        }
        if (fault && fault->eKind == RequestFault::Kind::ReplyByte) {
            // A refused request has no effect: only its reply is kept.
            result = HandleRefused(setup, pOut, nOut, entry);
            if (result.nStatus == 0) {
                // An empty reply gets one zero byte so that index 0 has something to replace. An
                // index past the end leaves the reply unchanged.
                if (result.reply.empty() && setup.IsIn() && setup.wLength) result.reply.push_back(0);
                if (fault->nReplyIndex < result.reply.size()) result.reply[fault->nReplyIndex] = fault->nReplyByte;
            }
            entry.szNote = "fault: reply byte";
        } else if (fault && fault->eKind == RequestFault::Kind::ShortReply) {
            // Unlike the reply-byte fault, the request takes full effect here; only its reply is
            // cut.
            result = HandleVendor(setup, pOut, nOut, entry);
            if (result.nStatus == 0 && result.reply.size() > fault->nReplyLength) result.reply.resize(fault->nReplyLength);
            entry.szNote = "fault: short reply";
        } else if (fault) {
            // Decoded for the log only; the request does not reach the device model.
            HandleRefused(setup, pOut, nOut, entry);
            // Throws away the status and reply of the decoding, leaving only what it wrote to the
            // entry.
            result = ControlResult{};
            if (fault->eKind == RequestFault::Kind::Stall) {
                result.nStatus = -EPIPE;
                entry.szNote = "fault: stall";
            } else {
                result.bWithhold = true;
                entry.bWithheld = true;
                entry.szNote = "fault: withheld";
            }
        } else {
            result = HandleVendor(setup, pOut, nOut, entry);
        }
    }
    // Trimming comes after the faults, so a changed reply obeys wLength too. Handlers fill in an
    // acknowledge byte without looking at the direction, and for OUT requests it is dropped here.
    if (setup.IsIn()) result.reply = Truncated(std::move(result.reply), setup.wLength);
    else result.reply.clear();
    entry.nStatus = result.nStatus;
    // The handshake bytes stay out of the log.
    if (entry.eOp != Op::HandshakeIn && entry.eOp != Op::HandshakeOut) entry.reply = result.reply;
    else entry.data.clear();
    log_.Append(std::move(entry));
    // The request may have changed the frame output, so a pending bulk read deserves another look.
    Wake();
    return result;
}

// Runs the normal decoder so the log shows register and value, then rolls everything back. The
// mask is part of the state, so a refused ready request leaves the previous mask in force for
// later writes.
ControlResult SimCamera::HandleRefused(const SetupPacket& setup, const uint8_t* pOut, size_t nOut, LogEntry& entry) {
    // Everything a request can change: the state, the camera's own counters and the personality
    // (kept out by the inert stand-in, so it neither changes its members nor writes to the log).
    static InertPersonality inert;
    CameraState saved = state_;
    const uint32_t nNotReadyPolls = nNotReadyPolls_;
    const std::optional<std::vector<uint8_t>> handshake = handshake_;
    // Must be in place before HandleVendor runs, since the real personality has members of its own
    // that restoring state_ would not undo.
    pHooks_ = &inert;
    ControlResult r = HandleVendor(setup, pOut, nOut, entry);
    pHooks_ = pPersonality_.get();
    state_ = std::move(saved);
    nNotReadyPolls_ = nNotReadyPolls;
    handshake_ = handshake;
    return r;
}

ControlResult SimCamera::HandleStandard(const SetupPacket& setup, LogEntry& entry) {
    entry.eOp = Op::Standard;
    ControlResult r;
    constexpr uint8_t kGetStatus = 0x00, kGetDescriptor = 0x06, kGetConfiguration = 0x08,
                      kSetConfiguration = 0x09;
    if (setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor) {
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0100 asks
        // for the device descriptor, 0x0200 for the first configuration. Other types, strings
        // included, are stalled.
        const uint8_t nType = static_cast<uint8_t>(setup.wValue >> 8);
        if (nType == 0x01) r.reply = DeviceDescriptor(config_);
        else if (nType == 0x02 && (setup.wValue & 0xFF) == 0) r.reply = ConfigDescriptor(config_);
        else r.nStatus = -EPIPE;
    } else if ((setup.bmRequestType & 0x80) && setup.bRequest == kGetStatus) {
        // Only the direction bit was checked, so device, interface and endpoint all get the same
        // zero status.
        r.reply = {0, 0};
    } else if (setup.bmRequestType == 0x80 && setup.bRequest == kGetConfiguration) {
        // Configuration 1 is reported whether or not it was ever set; the branch below accepts
        // setting 1 and changes nothing, while any other number stalls.
        r.reply = {1};
    } else if (setup.bmRequestType == 0x00 && setup.bRequest == kSetConfiguration && setup.wValue == 1) {
    } else {
        r.nStatus = -EPIPE;
    }
    return r;
}

// Single request codes are handled in the switch; the guide and handshake codes, which span
// several values, are tested after it. The entry is filled in even when the request stalls, so the
// log shows what was attempted.
ControlResult SimCamera::HandleVendor(const SetupPacket& s, const uint8_t* pOut, size_t nOut, LogEntry& e) {
    ControlResult r;
    const auto now = Clock::now();
    // Taken before the switch, so a ready request changes the mask only for the requests that
    // follow it.
    const uint16_t m = state_.wMask;
    const bool bMaskKnown = state_.wRandom.has_value();
    auto stall = [&r, &e](const char* pszWhy) {
        r.nStatus = -EPIPE;
        e.szNote = pszWhy;
    };

    if (IsMaskedRequest(s.bRequest, config_.eBoard) && !bMaskKnown) {
        // No VR_READY yet, so the mask is unknown: a masked request cannot be decoded.
        e.eOp = s.bRequest == vr::kCcdWriteRegister  ? Op::CcdWriteRegister
                : s.bRequest == vr::kWriteRegister  ? Op::WriteRegister
                : s.bRequest == vr::kWriteAuxRegister ? Op::WriteAuxRegister
                                                      : Op::WriteSensorRegister;
        stall("masked request before VR_READY");
        return r;
    }

    switch (s.bRequest) {
        case vr::kSystemInit:
            e.eOp = Op::SystemInit;
            e.nValue = s.wValue;
            // The state keeps the low byte only, while the hook receives the full word.
            state_.nSystemState = static_cast<uint8_t>(s.wValue);
            pHooks_->OnSystemInit(state_, s.wValue);
            return r;
        case vr::kCcdWriteRegister: {
            e.eOp = Op::CcdWriteRegister;
            uint16_t nReg;
            uint32_t nValue;
            // Without a data stage the setup words carry an 8-bit register and a 24-bit value:
            // unmasked words 0x1234 and 0x0556 mean register 0x05, value 0x123456.
            if (s.wLength == 0) {
                const uint16_t v = static_cast<uint16_t>(s.wValue ^ m), i = static_cast<uint16_t>(s.wIndex ^ m);
                nReg = static_cast<uint16_t>(i >> 8);
                nValue = (static_cast<uint32_t>(v) << 8) | (i & 0xFFu);
            } else if (nOut == 5) {
                // The five-byte form packs a 12-bit register and a 28-bit value, each byte XORed
                // with the low mask byte. Unmasked bytes 34 A1 02 00 00 give register 0x134 and
                // value 0x2A.
                uint8_t b[5];
                for (int k = 0; k < 5; ++k) b[k] = static_cast<uint8_t>(pOut[k] ^ (m & 0xFF));
                nReg = static_cast<uint16_t>(b[0] | ((b[1] & 0x0F) << 8));
                nValue = static_cast<uint32_t>(b[1] >> 4) | (static_cast<uint32_t>(b[2]) << 4) |
                         (static_cast<uint32_t>(b[3]) << 12) | (static_cast<uint32_t>(b[4]) << 20);
            } else {
                stall("CCD register write of a length other than 5");
                return r;
            }
            e.nReg = nReg;
            e.nValue = nValue;
            // Stored before the hook is called, so the personality already sees the new value in
            // the state. The other register writes keep the same order.
            state_.ccdRegs[nReg] = nValue;
            pHooks_->OnCcdWrite(state_, nReg, nValue);
            return r;
        }
        case vr::kReadRegister: {
            uint16_t nReg;
            // A zero wValue marks a plain read with the index in clear; otherwise wValue has to
            // repeat the mask, and the index is masked as well. Before the first ready request
            // only the plain form works.
            if (s.wValue == 0) {
                e.eOp = Op::ReadRegister;
                nReg = s.wIndex;
            } else if (bMaskKnown && s.wValue == m) {
                e.eOp = Op::ReadIspRegister;
                nReg = static_cast<uint16_t>(s.wIndex ^ m);
            } else {
                e.eOp = Op::ReadIspRegister;
                stall("register read with a wrong mask word");
                return r;
            }
            // The hook supplies the value instead of boardRegs directly, so a personality can
            // answer with something that changes, such as a ready word that reads 0 a few times
            // first.
            const uint16_t nValue = pHooks_->ReadBoardRegister(state_, nReg);
            e.nReg = nReg;
            e.nValue = nValue;
            r.reply = Word3(nValue);
            return r;
        }
        case vr::kWriteRegister: {
            e.eOp = Op::WriteRegister;
            const uint16_t nReg = static_cast<uint16_t>(s.wIndex ^ m), nValue = static_cast<uint16_t>(s.wValue ^ m);
            e.nReg = nReg;
            e.nValue = nValue;
            state_.boardRegs[nReg] = nValue;
            pHooks_->OnBoardWrite(state_, nReg, nValue);
            r.reply = {vr::kAck};
            return r;
        }
        case vr::kWriteAuxRegister: {
            e.eOp = Op::WriteAuxRegister;
            // XOR with 0 leaves the words as they are, which gives the clear form for CCD boards.
            const uint16_t k = config_.eBoard == BoardClass::Ccd ? 0 : m;
            const uint16_t nReg = static_cast<uint16_t>(s.wIndex ^ k), nValue = static_cast<uint16_t>(s.wValue ^ k);
            e.nReg = nReg;
            e.nValue = nValue;
            state_.auxRegs[nReg] = nValue;
            pHooks_->OnAuxWrite(state_, nReg, nValue);
            r.reply = {vr::kAck};
            return r;
        }
        case vr::kReadInfoByte:
            e.eOp = Op::ReadInfoByte;
            r.reply = {state_.config.nInfoByte};
            return r;
        case vr::kReady:
            e.eOp = Op::Ready;
            e.nValue = s.wValue;
            // The mask is taken even when the answer is "not ready", and each further poll
            // replaces it.
            state_.wRandom = s.wValue;
            state_.wMask = usb::MaskWord(s.wValue);
            // With nNotReadyPolls_ at 2, two polls answer zero and the third acknowledges. The
            // countdown also runs while bNeverReady_ is set.
            if (bNeverReady_ || nNotReadyPolls_ > 0) {
                if (nNotReadyPolls_ > 0) --nNotReadyPolls_;
                r.reply = {0, 0};
            } else {
                r.reply = {vr::kAck, 0};
            }
            return r;
        case vr::kSystemFini:
            e.eOp = Op::SystemFini;
            r.reply = {vr::kAck, 0};
            return r;
        case vr::kGetFwVersion:
        case vr::kGetHwVersion: {
            e.eOp = s.bRequest == vr::kGetFwVersion ? Op::GetFwVersion : Op::GetHwVersion;
            std::string sz = s.bRequest == vr::kGetFwVersion ? state_.config.szFwVersion : state_.config.szHwVersion;
            // At most 16 characters are sent, without a terminator.
            if (sz.size() > 16) sz.resize(16);
            r.reply.assign(sz.begin(), sz.end());
            return r;
        }
        case vr::kReadFactoryData: {
            e.eOp = Op::ReadFactoryData;
            e.nReg = s.wValue;
            e.nValue = s.wLength;
            const std::vector<uint8_t>& rec = state_.factoryRecord;
            if (rec.empty() && s.wValue == 0) {
                r.reply = {0, 0, 0, 0};  // length 0: no factory data
            } else if (s.wValue < rec.size()) {
                // Clips the range to the record: offset 96 with length 64 in a 100-byte record
                // returns 4 bytes. An offset at or past the end gives an empty reply.
                const size_t nEnd = std::min<size_t>(rec.size(), size_t{s.wValue} + s.wLength);
                r.reply.assign(rec.begin() + s.wValue, rec.begin() + static_cast<std::ptrdiff_t>(nEnd));
            }
            return r;
        }
        case vr::kSetReadout:
            e.eOp = Op::SetReadout;
            e.nValue = s.wValue;
            e.nReg = s.wIndex;
            state_.nRun = s.wValue;
            state_.nReadout = s.wIndex;
            pHooks_->OnSetReadout(state_, s.wValue, s.wIndex);
            return r;
        case vr::kResetHw:
            e.eOp = Op::ResetHw;
            // Clears nothing itself; what a reset changes in the state is left to the personality.
            pHooks_->OnReset(state_);
            return r;
        case vr::kWriteSensorRegister: {
            e.eOp = Op::WriteSensorRegister;
            const uint16_t nReg = static_cast<uint16_t>(s.wIndex ^ m);
            const uint8_t nValue = static_cast<uint8_t>((s.wValue ^ m) & 0xFF);
            e.nReg = nReg;
            e.nValue = nValue;
            state_.sensorRegs[nReg] = nValue;
            pHooks_->OnSensorWrite(state_, nReg, nValue);
            r.reply = {vr::kAck};
            return r;
        }
        case vr::kReadSensorRegister: {
            e.eOp = Op::ReadSensorRegister;
            // Looks the register up with find, so that reading one never written answers 0 without
            // creating an entry. The index is taken in clear, unlike that of a sensor write.
            auto it = state_.sensorRegs.find(s.wIndex);
            const uint8_t nValue = it == state_.sensorRegs.end() ? 0 : it->second;
            e.nReg = s.wIndex;
            e.nValue = nValue;
            r.reply = {nValue, vr::kAck};
            return r;
        }
        case vr::kReadTemperature:
            e.eOp = Op::ReadTemperature;
            r.reply = TemperatureReply(state_.config.fTemperature);
            return r;
        case vr::kSync:
            e.eOp = Op::Sync;
            r.reply = {vr::kAck};
            return r;
        case vr::kSt4State:
            e.eOp = Op::St4State;
            r.reply = {static_cast<uint8_t>(now < state_.tSt4End ? 1 : 0)};
            return r;
        case vr::kWriteTable:
            e.eOp = Op::WriteTable;
            e.nReg = s.wIndex;
            // Replaces an earlier table with the same index, whereas the blocks below pile up in
            // order of arrival.
            state_.tables[s.wIndex].assign(pOut, pOut + nOut);
            return r;
        case vr::kWriteBlock:
            e.eOp = Op::WriteBlock;
            state_.blocks.emplace_back(pOut, pOut + nOut);
            return r;
        case vr::kReadUart: {
            e.eOp = Op::ReadUart;
            // Bytes are taken out of the queue as they are read; when it runs dry the reply is
            // simply shorter.
            while (r.reply.size() < s.wLength && !state_.uartRx.empty()) {
                r.reply.push_back(state_.uartRx.front());
                state_.uartRx.pop_front();
            }
            return r;
        }
        case vr::kWriteUart:
            e.eOp = Op::WriteUart;
            state_.uartTx.insert(state_.uartTx.end(), pOut, pOut + nOut);
            return r;
        case vr::kSetLed:
            e.eOp = Op::SetLed;
            e.nReg = s.wIndex;
            e.nValue = s.wValue;
            // The index carries two bytes: 0x0102 is split into 1 and 2.
            state_.led = LedState{static_cast<uint8_t>(s.wIndex >> 8), static_cast<uint8_t>(s.wIndex & 0xFF), s.wValue};
            return r;
        case vr::kWriteEeprom:
            e.eOp = Op::WriteEeprom;
            e.nReg = s.wValue;
            // The sum is formed in size_t so it cannot wrap at 16 bits. A write may end exactly at
            // the last byte; a longer one is refused whole, with nothing stored.
            if (size_t{s.wValue} + nOut > state_.eeprom.size()) {
                stall("EEPROM write past the end");
                return r;
            }
            std::copy(pOut, pOut + nOut, state_.eeprom.begin() + s.wValue);
            return r;
        case vr::kReadEeprom: {
            e.eOp = Op::ReadEeprom;
            e.nReg = s.wValue;
            const size_t nEnd = std::min(state_.eeprom.size(), size_t{s.wValue} + s.wLength);
            r.reply.assign(state_.eeprom.begin() + s.wValue, state_.eeprom.begin() + static_cast<std::ptrdiff_t>(nEnd));
            return r;
        }
        default:
            break;
    }

    // Five consecutive codes, OUT only; the offset from the first is logged as the register.
    if (s.bRequest >= vr::kSt4Guide && s.bRequest <= vr::kSt4Guide + 4 && !s.IsIn()) {
        e.eOp = Op::St4Guide;
        e.nReg = static_cast<uint32_t>(s.bRequest - vr::kSt4Guide);
        // The duration in milliseconds is split over the two words: 33 and 10 mean 33 * 30 + 10 =
        // 1000 ms.
        e.nValue = uint32_t{s.wValue} * 30 + s.wIndex;
        // A new pulse replaces the end time of a running one, even when that makes it shorter.
        state_.tSt4End = now + std::chrono::milliseconds(e.nValue);
        return r;
    }
    if (usb::IsHandshakeOutCode(s.bRequest) && !s.IsIn() && s.wLength == 16 && nOut == 16) {
        e.eOp = Op::HandshakeOut;
        handshake_.emplace(pOut, pOut + 16);
        return r;
    }
    if (usb::IsHandshakeInCode(s.bRequest) && s.IsIn() && s.wLength == 16) {
        e.eOp = Op::HandshakeIn;
        // The challenge stays stored after the reply, so it can be asked for again until a new one
        // overwrites it.
        if (!handshake_) {
            stall("handshake reply asked before its challenge");
            return r;
        }
        r.reply.resize(16);
        usb::Scramble(handshake_->data(), r.reply.data());
        // XOR with a non-zero constant guarantees that this byte differs from the correct one.
        if (bCorruptHandshake_) r.reply[5] ^= 0x5A;
        return r;
    }
    // Guide and handshake codes with the wrong direction or length end up here as well.
    e.eOp = Op::Unknown;
    stall("unknown request");
    return r;
}

// nFrameOutput is 0 for off, kFrameOutputFree for no limit, and otherwise the number of frames
// still to send. An empty frame does not use one up, so a set value of 1 remains until a real
// frame has been made.
std::vector<uint8_t> SimCamera::NextGeneratedFrame(uint32_t nFrame) {
    if (state_.nFrameOutput == 0) return {};
    std::vector<uint8_t> frame = pPersonality_->MakeFrame(state_, nFrame);
    if (!frame.empty() && state_.nFrameOutput != kFrameOutputFree) --state_.nFrameOutput;
    return frame;
}

// Returns data, an error status, or nullopt when the read has to stay pending. A stall is checked
// before withholding, so a stalled endpoint answers with an error even while data is withheld.
std::optional<BulkResult> SimCamera::OnBulkIn(uint8_t nEndpointAddress, uint32_t nLength,
                                              Clock::time_point tSubmitted) {
    std::lock_guard lock(*pMutex_);
    BulkResult result;
    if (nEndpointAddress != BulkEndpoint() || bulk_.bStalled) {
        result.nStatus = -EPIPE;
        packets_.push_back(PacketRecord{nLength, 0, -EPIPE, 0, 0, false});
        return result;
    }
    if (bulk_.bWithhold) return std::nullopt;
    if (nLength == 0) return result;  // nothing asked, nothing taken from the frame
    const auto now = Clock::now();
    if (bulk_.nSlowMs) {
        // Counts from the later of submission and last delivery: at 20 ms, reads submitted
        // together are delivered 20 ms apart instead of all at once. Nothing here calls Wake when
        // the delay ends, so the caller has to ask again.
        const auto tReady = std::max(tSubmitted, tLastPacket_) + std::chrono::milliseconds(bulk_.nSlowMs);
        if (now < tReady) return std::nullopt;
    }
    std::optional<BulkPacket> packet =
        frames_.NextPacket(nLength, bulk_, [this](uint32_t nFrame) { return NextGeneratedFrame(nFrame); });
    if (!packet) return std::nullopt;
    tLastPacket_ = now;
    // The size has to be recorded before the bytes are moved into the result below.
    packets_.push_back(PacketRecord{nLength, static_cast<uint32_t>(packet->bytes.size()), 0, packet->nFrame,
                                    packet->nIndex, packet->bEndOfFrame});
    result.bytes = std::move(packet->bytes);
    return result;
}

// Calls for every endpoint are logged and counted, but only the bulk endpoint has a stall to lift.
void SimCamera::OnClearHalt(uint8_t nEndpointAddress) {
    std::lock_guard lock(*pMutex_);
    LogEntry entry;
    entry.eOp = Op::ClearHalt;
    entry.nReg = nEndpointAddress;
    log_.Append(std::move(entry));
    ++nClearHalts_;
    if (nEndpointAddress == BulkEndpoint()) bulk_.bStalled = false;
    Wake();
}

// Only leaves a log entry; registers, faults and queued frames stay as they are.
void SimCamera::OnResetDevice() {
    std::lock_guard lock(*pMutex_);
    LogEntry entry;
    entry.eOp = Op::ResetDevice;
    log_.Append(std::move(entry));
}

// Returns a copy, so a test can examine it without the lock while requests keep arriving.
std::vector<LogEntry> SimCamera::Log() const {
    std::lock_guard lock(*pMutex_);
    return log_.Entries();
}

void SimCamera::ClearLog() {
    std::lock_guard lock(*pMutex_);
    log_.Clear();
}

// This record is separate from the request log, and ClearLog does not empty it.
std::vector<PacketRecord> SimCamera::Packets() const {
    std::lock_guard lock(*pMutex_);
    return packets_;
}

void SimCamera::SetNotReadyPolls(uint32_t nPolls) {
    std::lock_guard lock(*pMutex_);
    nNotReadyPolls_ = nPolls;
}

void SimCamera::SetNeverReady(bool bNever) {
    std::lock_guard lock(*pMutex_);
    bNeverReady_ = bNever;
}

void SimCamera::SetCorruptHandshake(bool bCorrupt) {
    std::lock_guard lock(*pMutex_);
    bCorruptHandshake_ = bCorrupt;
}

// Holds one fault per request code, a later one replacing the earlier. Standard requests never
// consult this table.
void SimCamera::SetRequestFault(uint8_t bRequest, const RequestFault& fault) {
    std::lock_guard lock(*pMutex_);
    faults_[bRequest] = fault;
}

void SimCamera::ClearRequestFaults() {
    std::lock_guard lock(*pMutex_);
    faults_.clear();
}

// Replaces the whole set, including the stalled and withheld flags, so it can undo StallBulk or
// WithholdBulk. To change one field, start from GetBulkFaults.
void SimCamera::SetBulkFaults(const BulkFaults& faults) {
    std::lock_guard lock(*pMutex_);
    bulk_ = faults;
    Wake();
}

BulkFaults SimCamera::GetBulkFaults() const {
    std::lock_guard lock(*pMutex_);
    return bulk_;
}

void SimCamera::StallBulk() {
    std::lock_guard lock(*pMutex_);
    bulk_.bStalled = true;
    // Lets a pending bulk read be tried again, so that it ends with the stall instead of waiting
    // for data.
    Wake();
}

void SimCamera::WithholdBulk(bool bWithhold) {
    std::lock_guard lock(*pMutex_);
    bulk_.bWithhold = bWithhold;
    Wake();
}

uint32_t SimCamera::ClearHaltCount() const {
    std::lock_guard lock(*pMutex_);
    return nClearHalts_;
}

void SimCamera::QueueFrame(std::vector<uint8_t> frame) {
    std::lock_guard lock(*pMutex_);
    frames_.Queue(std::move(frame));
    Wake();
}

// Sets the output count directly, without a register write or a call to the personality.
void SimCamera::SetFrameOutput(uint16_t nState) {
    std::lock_guard lock(*pMutex_);
    state_.nFrameOutput = nState;
    Wake();
}

uint32_t SimCamera::FramesCompleted() const {
    std::lock_guard lock(*pMutex_);
    return frames_.FramesCompleted();
}

// An empty record makes a read at offset 0 answer a zero length.
void SimCamera::SetFactoryRecord(std::vector<uint8_t> record) {
    std::lock_guard lock(*pMutex_);
    state_.factoryRecord = std::move(record);
}

// Appends behind bytes not yet read. No wake is needed, because UART data is fetched by control
// requests and not by pending bulk reads.
void SimCamera::FeedUart(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(*pMutex_);
    state_.uartRx.insert(state_.uartRx.end(), bytes.begin(), bytes.end());
}

}  // namespace orvalix::sim
