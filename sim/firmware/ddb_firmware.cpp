/*
 * Runs the target table: the entries in flash, the running copy in table_, and the logins that
 * follow from them. At start and after a reset the running copy is loaded from flash and a login
 * begins for each entry in use. Handle then routes requests by driver command. A mailbox command
 * takes two requests: the set runs it and keeps the result in reply_, and a later get fetches that
 * result. A false return means the request was not answered here.
 */
#include "sim/firmware/ddb_firmware.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/driver/faults.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/event_queue.h"
#include "sim/firmware/ifcb_image.h"
#include "sim/firmware/models.h"
#include "sim/firmware/scsi_relay.h"

namespace hxsim::fw {
namespace {

constexpr std::uint8_t kTypeDdbFlash = 0x8A;
constexpr std::uint32_t kLogoutForced = 0;
// Models whose code is below this value are refused the default IPv6 entry.
constexpr std::uint32_t kFirstIpv6Model = 0x6132;


// Run needs a case for each command listed here. A command not listed drops the kept reply and is
// left to the adapter's own mailbox.
bool IsOurCommand(std::uint32_t command) {
    return command == mbx::kGetDdb || command == mbx::kSetDdb || command == mbx::kGetDefaultDdb ||
           command == mbx::kFreeDdb || command == mbx::kLogout;
}

// A reply of registers only: completion status and register 1.
std::vector<std::uint8_t> Completion(std::uint32_t status, std::uint32_t code = 0) {
    std::vector<std::uint8_t> out(mbx::kRegistersSize, 0);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset, status);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 4, code);
    return out;
}

std::uint32_t ModelCodeOf(const AdapterConfig& config) {
    const ModelInfo* info = FindModel(config.model);
    // A model that is not found gets code 0, which is also below the first IPv6 model.
    return info != nullptr ? info->modelCode : 0;
}

}  // namespace

// Members are initialised in the order the class declares them, so modelCode_ must come before
// limits_, limits_ before table_, and table_ and logins_ before the members built from them. The
// two lambdas capture this: the initiator name and CHAP entries are looked up at the time of each
// call, and the object must stay at its address.
DdbFirmware::DdbFirmware(const AdapterParts& parts)
    : config_(parts.config),
      areas_(parts.areas),
      flash_(parts.flash),
      faults_(parts.faults),
      modelCode_(ModelCodeOf(parts.config)),
      limits_(DdbLimitsOf(modelCode_)),
      table_(limits_.ramEntries),
      sessions_(table_, parts.faults),
      logins_(parts.config.sessions, parts.faults, parts.events, parts.statistics, [this] { return InitiatorName(); },
              [this](std::uint32_t index) { return ReadChapEntry(config_, areas_, flash_, index); }),
      text_(logins_, table_, parts.faults, parts.config.textPassthru) {
    table_.LoadFromFlash(FlashTable());
    LoginAll();
}

std::string DdbFirmware::InitiatorName() const {
    // The RAM block is asked before the flash block, so a name set at run time wins over the
    // stored one. A block too short for the name field, or with an empty name, is passed over; if
    // both are, the name is made from the model.
    for (std::uint8_t type : {area::kInitFwRam, area::kInitFwFlash}) {
        const auto& block = areas_.Bytes(type);
        if (block.size() < ifcb::kName + ddb::kTargetNameSize) continue;
        const auto* text = reinterpret_cast<const char*>(block.data() + ifcb::kName);
        // A name that fills the field has no terminator, so the length is bounded by the field
        // size.
        std::string name(text, strnlen(text, ddb::kTargetNameSize));
        if (!name.empty()) return name;
    }
    return "iqn.2001-04.com.varnel:" + config_.model;
}

void DdbFirmware::LoginAll() {
    for (std::uint32_t tid = 0; tid < table_.size(); ++tid) {
        if (table_.state(tid) == ddb::kStateFree) continue;
        // No request caused this login, hence the null pointer. The entry takes whatever state
        // Start returns.
        table_.SetState(tid, logins_.Start(nullptr, tid, table_.entry(tid)));
    }
}

std::optional<std::uint32_t> DdbFirmware::FlashTableAddress() const {
    if (flash_ == nullptr) return std::nullopt;
    const auto place = FlashDdbTablePlace(config_, *flash_, limits_.flashEntries);
    if (!place) return std::nullopt;
    return place->address;
}

std::vector<std::uint8_t> DdbFirmware::FlashTable() const {
    std::vector<std::uint8_t> out;
    // First-series adapters keep the table in a data area and later ones in the flash array. If
    // the flash has no place for it, the result is empty.
    if (!IsGen2OrLater(config_.generation())) return areas_.Bytes(area::kDdbFlash);
    if (auto address = FlashTableAddress())
        flash_->Read(*address, static_cast<std::size_t>(limits_.flashEntries) * ddb::kFlashEntrySize, out);
    return out;
}

// Ends the logins first, then clears what the other members remember, and only then reloads and
// logs in again as the constructor does. Assigning to table_ replaces its contents but not its
// address, which matters to members that were handed it. Dropping reply_ keeps a get after the
// reset from returning a result from before it.
void DdbFirmware::Reset() {
    logins_.CloseAll(kLogoutByReset);
    text_.Forget();
    table_ = DdbTable(limits_.ramEntries);
    sessions_.ForgetAll();
    reply_.reset();
    table_.LoadFromFlash(FlashTable());
    LoginAll();
}

bool DdbFirmware::Handle(const Request& request, Reply& reply) {
    switch (request.command) {
        case INT_CC_GET_DATA:
        case INT_CC_SET_DATA: {
            if (request.subCode != INT_SC_GET_FLASH) return false;
            const auto record = DecodePassthru(request.data, config_.generation());
            // A record that does not decode, or that claims more data than the request has room
            // for, is not handled here.
            if (!record || record->dataLen > record->dataCapacity) return false;
            const bool set = request.command == INT_CC_SET_DATA;
            if (record->type() == kTypeMailbox8D) {
                if (set) return text_.Set(request, *record, reply, reply_);
                return text_.Get(request, *record, reply);
            }
            if (record->type() == kTypeMailbox) {
                return set ? MailboxSet(request, *record, reply) : MailboxGet(request, *record, reply);
            }
            // First-series adapters fall through to false, because their flash entries are a plain
            // data area.
            if (record->type() == kTypeDdbFlash && IsGen2OrLater(config_.generation())) {
                FlashEntries(request, *record, set, reply);
                return true;
            }
            return false;
        }
        case INT_CC_LOGOUT_ISCSI:
            switch (sessions_.Release(request, request.instance)) {
                case ReleaseResult::NoSuchEntry:
                    RefuseRequest(reply, drv::kInvalidParameter);
                    return true;
                case ReleaseResult::Released:
                    Released(request.instance);
                    break;
                // A held logout gets the same success answer as a finished one, but Released runs
                // only for the finished one.
                case ReleaseResult::Held:
                    break;
            }
            RefuseRequest(reply, drv::kSuccess);
            return true;
        case EXT_CC_SEND_SCSI_PASSTHRU:
            RelayScsiCommand(request, table_, logins_, reply);
            return true;
        case EXT_CC_SET_DATA:
            if (request.subCode != EXT_SC_SET_DEVICE_ENTRY) return false;
            // Both checks precede the copy: the request must hold a full record and the instance
            // must be a table index. The reply echoes the first kDrvDdbRecordSize bytes.
            if (request.data.size() < kDrvDdbRecordSize || !table_.Contains(request.instance)) {
                RefuseRequest(reply, drv::kInvalidParameter);
            } else {
                reply.status = drv::kSuccess;
                reply.data.assign(request.data.begin(), request.data.begin() + kDrvDdbRecordSize);
            }
            return true;
        default:
            return false;
    }
}

bool DdbFirmware::MailboxSet(const Request& request, const PassthruRecord& record, Reply& reply) {
    const auto payload = record.Data(request.data);
    if (payload.size() < mbx::kRegistersSize) return false;
    std::uint32_t in[8];
    for (unsigned i = 0; i < 8; ++i) in[i] = hxm::LoadLe32(payload.data(), 4 * i);
    // Only the low byte of register 0 is the command number.
    const std::uint32_t command = in[0] & 0xFF;
    if (!IsOurCommand(command)) {
        reply_.reset();  // the adapter's own mailbox answers the get
        return false;
    }

    std::optional<nlohmann::json> forced;
    if (faults_ != nullptr) {
        for (const auto& rule : faults_->Rules()) {
            if (rule.action != kActionMailboxFail || !rule.Matches(request)) continue;
            // Only the first matching rule counts. If it names another mailbox command, the search
            // ends without taking it, so the rule is not used up by the wrong command. The
            // fallback 0x100 is above any one-byte command and so equals none.
            if (rule.args.is_object() && rule.args.contains("mailbox") && FaultArgNumber(rule.args, "mailbox", 0x100) != command)
                break;
            if (auto taken = faults_->Take(request, {kActionMailboxFail})) forced = taken->args;
            break;
        }
    }
    if (forced) {
        // A forced failure replaces the command: Run is not called, so table and sessions stay as
        // they were, and the get sees only the chosen codes.
        reply_ = Completion(FaultArgNumber(*forced, "completion", mbx::kCommandError), FaultArgNumber(*forced, "code", 0));
    } else {
        reply_ = Run(request, command, in, payload.subspan(mbx::kDataOffset));
    }
    // The set's own reply just carries its payload back; the command's outcome waits in reply_.
    reply.data = EncodeReply(request.data, record, record.selector, payload);
    reply.status = drv::kSuccess;
    return true;
}

bool DdbFirmware::MailboxGet(const Request& request, const PassthruRecord& record, Reply& reply) {
    if (!reply_) return false;
    // Works on a copy, so repeated gets return the same result until another set or a reset
    // changes it. The copy is cut or zero-padded to the length asked for: 64 bytes kept and 100
    // requested gives 36 zeros at the end.
    std::vector<std::uint8_t> data = *reply_;
    data.resize(record.dataLen, 0);
    reply.data = EncodeReply(request.data, record, record.selector, data);
    reply.status = drv::kSuccess;
    return true;
}

std::vector<std::uint8_t> DdbFirmware::Run(const Request& request, std::uint32_t command,
                                           const std::uint32_t (&in)[8], std::span<const std::uint8_t> data) {
    const std::uint32_t tid = in[1];
    switch (command) {
        case mbx::kGetDdb: {
            if (!table_.Contains(tid)) return Completion(mbx::kCommandError, mbx::kFailParameter);
            auto out = Completion(mbx::kComplete);
            // Output register n lies at kOutputOffset + 4 * n, so these are registers 2, 3 and 4:
            // valid count, next valid index and state. The entry itself follows the register
            // block.
            hxm::StoreLe32(out.data(), mbx::kOutputOffset + 8, table_.ValidCount());
            hxm::StoreLe32(out.data(), mbx::kOutputOffset + 12, table_.NextValid(tid));
            hxm::StoreLe32(out.data(), mbx::kOutputOffset + 16, table_.state(tid));
            const auto& entry = table_.entry(tid);
            out.insert(out.end(), entry.begin(), entry.end());
            return out;
        }
        case mbx::kSetDdb:
            if (!table_.Contains(tid)) return Completion(mbx::kCommandError, mbx::kFailParameter);
            if (data.size() < ddb::kRamEntrySize) return Completion(mbx::kCommandError, mbx::kFailLength);
            // Both checks are done by now, so a refused set changes nothing. What was remembered
            // for the old entry is forgotten before the new one is stored, and the login comes
            // last because it reads the entry back from the table.
            sessions_.Forget(tid);
            table_.Store(tid, data.first(ddb::kRamEntrySize));
            table_.SetState(tid, logins_.Start(&request, tid, table_.entry(tid)));
            return Completion(mbx::kComplete);
        case mbx::kGetDefaultDdb: {
            // Register 1 selects the address family for this command; it is not a table index.
            const bool ipv6 = in[1] == 1;
            if (ipv6 && modelCode_ < kFirstIpv6Model) return Completion(mbx::kCommandError, mbx::kFailParameter);
            auto out = Completion(mbx::kComplete);
            const auto entry = DefaultDdbEntry(ipv6);
            out.insert(out.end(), entry.begin(), entry.end());
            return out;
        }
        case mbx::kFreeDdb:
            switch (sessions_.Release(request, tid)) {
                case ReleaseResult::Released:
                    Released(tid);
                    return Completion(mbx::kComplete);
                case ReleaseResult::Held:
                    // Freeing has no background form, so an entry whose session is held is
                    // reported as a failure, whatever the other registers say.
                    return Completion(mbx::kCommandError, mbx::kFailSessionActive);
                case ReleaseResult::NoSuchEntry:
                    break;
            }
            return Completion(mbx::kCommandError, mbx::kFailParameter);
        case mbx::kLogout:
            switch (sessions_.Release(request, tid)) {
                case ReleaseResult::Released:
                    Released(tid);
                    // Logout answers accepted where freeing the entry answers complete, though
                    // both go through the same Release.
                    return Completion(mbx::kAccepted);
                case ReleaseResult::Held:
                    // A watched logout is accepted and goes on in the background.
                    if (in[3] != kLogoutForced) return Completion(mbx::kAccepted);
                    return Completion(mbx::kCommandError, mbx::kFailSessionActive);
                case ReleaseResult::NoSuchEntry:
                    break;
            }
            return Completion(mbx::kCommandError, mbx::kFailParameter);
        default:
            return Completion(mbx::kCommandError, mbx::kFailUnknownCommand);
    }
}

void DdbFirmware::FlashEntries(const Request& request, const PassthruRecord& record, bool set, Reply& reply) {
    const auto base = FlashTableAddress();
    const std::uint64_t tableSize = static_cast<std::uint64_t>(limits_.flashEntries) * ddb::kFlashEntrySize;
    // The sum is made in 64 bits: in 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass. A
    // base address also implies that flash_ is not null, which the calls below depend on.
    if (!base || static_cast<std::uint64_t>(record.offset()) + record.dataLen > tableSize)
        return RefuseRequest(reply, drv::kInvalidParameter);
    const std::uint32_t address = *base + record.offset();
    std::vector<std::uint8_t> data;
    FlashResult result;
    if (set) {
        const auto payload = record.Data(request.data);
        // Changes the flash only. The running table does not see the new entries until Reset loads
        // it again.
        result = flash_->WriteInPlace(address, payload, record.options);
        data.assign(payload.begin(), payload.end());
    } else {
        result = flash_->Read(address, record.dataLen, data);
    }
    AnswerFlashRequest(result, request.data, record, data, reply);
}

}  // namespace hxsim::fw
