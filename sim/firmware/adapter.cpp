/*
 * Turns driver requests into reads and changes of one port's stored state. The constructor builds
 * the stores and then boots from flash; Boot copies the versions it finds into config_, which the
 * query records are built from. Handle passes each request through the boot check, the event queue
 * and the extensions before its own switch, where passthru requests are decoded and split between
 * mailbox, raw flash and data areas. Handle and Control share one lock, so a request and a control
 * action never overlap. Reset makes fresh mailboxes and boots again on the same stores.
 */
#include "sim/firmware/adapter.h"

#include <cstdio>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/driver/faults.h"
#include "sim/firmware/chip_queries.h"
#include "sim/image/flash_image.h"

namespace hxsim::fw {
namespace {

constexpr std::uint8_t kTypeRawFlash = 0x8E;
constexpr std::uint8_t kTypeAllFlash = 0x8C;

// Whether a device rule's own args admit the request.
bool ArgsAdmit(const nlohmann::json& args, const PassthruRecord& record, std::span<const std::uint8_t> data) {
    // A rule without an args object has nothing to narrow it, so it admits the request.
    if (!args.is_object()) return true;
    if (args.contains("type") && FaultArgNumber(args, "type", 0x100) != record.type()) return false;
    if (args.contains("mailbox")) {
        const auto payload = record.Data(data);
        // The command is the first payload byte, so a request without payload cannot match. The
        // fallback 0x100 is above any byte value and therefore matches no command.
        if (payload.empty() || FaultArgNumber(args, "mailbox", 0x100) != payload[0]) return false;
    }
    if (args.contains("addressFrom") || args.contains("addressTo")) {
        if (record.type() != kTypeRawFlash && record.type() != kTypeAllFlash) return false;
        const std::uint64_t first = record.offset();
        // The rule applies when the two inclusive ranges overlap, not only when the request starts
        // inside. With addressFrom 0x1000 and addressTo 0x1FFF, a write of 0x20 bytes at 0xFF0
        // ends at 0x100F and is admitted. An empty request counts as touching its own offset, and
        // the sum is 64-bit so that it cannot wrap at the top of the flash addresses.
        const std::uint64_t last = first + (record.dataLen == 0 ? 0 : record.dataLen - 1);
        if (last < FaultArgNumber(args, "addressFrom", 0) || first > FaultArgNumber(args, "addressTo", 0xFFFFFFFF)) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path PortStatePath(const std::filesystem::path& stateDir, std::uint32_t port, const char* suffix) {
    return stateDir / ("port" + std::to_string(port) + suffix);
}

std::unique_ptr<Adapter> Adapter::Create(AdapterConfig config, const std::filesystem::path& stateDir,
                                         std::uint32_t portNumber, FaultInjector* faults, std::string& error) {
    std::vector<std::uint8_t> flash;
    // Later generations start with a built image, and failing to build it is the one way Create
    // returns null. Earlier ones start with all bytes 0xFF, as erased flash reads; Boot does not
    // look for an image there.
    if (IsGen2OrLater(config.generation())) {
        auto image = image::BuildFlashImage(config.board, config.flaws, error);
        if (!image) return nullptr;
        flash = std::move(image->bytes);
    } else {
        flash.assign(kGen1FlashSize, 0xFF);
    }
    return std::unique_ptr<Adapter>(new Adapter(std::move(config), std::move(flash), stateDir, portNumber, faults));
}

Adapter::Adapter(AdapterConfig config, std::vector<std::uint8_t> factoryFlash, const std::filesystem::path& stateDir,
                 std::uint32_t portNumber, FaultInjector* faults)
    : config_(std::move(config)), faults_(faults) {
    auto file = [&](const char* suffix) {
        // An empty folder must be caught here: joined with an empty path, the name would become a
        // relative one such as "port0.flash" in the current directory.
        return stateDir.empty() ? StateFile() : StateFile(PortStatePath(stateDir, portNumber, suffix));
    };
    // The order matters: the mailboxes take *nvram_, the extensions take the areas, flash and
    // event queue, and Boot reads flash and refreshes the areas. Each of these must exist before
    // it is used.
    flash_ = std::make_unique<FlashArray>(std::move(factoryFlash), file(".flash"));
    nvram_ = std::make_unique<Nvram>(BuildNvram(config_), file(".nvram"));
    areas_ = std::make_unique<DataAreas>(config_, file(".areas"));
    mailbox_ = std::make_unique<Mailbox>(config_, *nvram_);
    mailbox8D_ = std::make_unique<Mailbox>(config_, *nvram_);
    events_ = std::make_unique<EventQueue>();
    extensions_ = MakeAdapterExtensions(
        {config_, *areas_, stateDir, portNumber, faults_, flash_.get(), &statistics_, events_.get()});
    Boot();
}

void Adapter::Boot() {
    // These generations come up whatever their flash holds, and their versions stay as configured.
    if (!IsGen2OrLater(config_.generation())) {
        boot_.booted = true;
        return;
    }
    boot_ = ReadBootImage(config_, flash_->bytes());
    // On a failed boot config_ and the areas are left alone, so after a reset they can still carry
    // the versions of the previous start.
    if (!boot_.booted) return;
    config_.firmwareVersionText = FirmwareVersionText(boot_.firmware);
    config_.detailFirmwareVersion = {boot_.firmware.major, boot_.firmware.minor, boot_.firmware.subminor, 0};
    if (boot_.packageVersion) {
        unsigned a = 0, b = 0, c = 0;
        // All three numbers must parse: "8.3.30" gives {8, 3, 30, 0}, while "8.3" leaves
        // detailSecondVersion as it was.
        if (std::sscanf(boot_.packageVersion->c_str(), "%u.%u.%u", &a, &b, &c) == 3) {
            config_.detailSecondVersion = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
                                           static_cast<std::uint16_t>(c), 0};
        }
    }
    // This comes last because the areas are refreshed from the version fields set above.
    areas_->RefreshRunning(config_);
}

// Handle asks this only while the firmware is down. Raw flash and reset are let through so that a
// card with a broken image can be rewritten and started again.
bool Adapter::AnswersWhileDown(const Request& request) const {
    if (request.command == INT_CC_HBA_RESET) return true;
    // The portal record too: its MAC address is what a library opening the
    // card by tells it from others, and a card that cannot be opened cannot
    // be rewritten.
    if (request.command == EXT_CC_QUERY)
        return request.subCode == EXT_SC_QUERY_CHIP || request.subCode == EXT_SC_QUERY_DRIVER ||
               request.subCode == EXT_SC_QUERY_HBA_ISCSI_PORTAL;
    if (request.command != INT_CC_GET_DATA && request.command != INT_CC_SET_DATA) return false;
    // Get and set are judged alike, by the decoded data type. A record that does not decode gives
    // false, so while the card is down it is answered as firmware down and not as an invalid
    // parameter.
    const auto record = DecodePassthru(request.data, config_.generation());
    return record && (record->type() == kTypeRawFlash || record->type() == kTypeAllFlash);
}

void Adapter::Handle(const Request& request, Reply& reply) {
    // The lock is held for the whole request, extensions included. It is not recursive, so nothing
    // called from here may call Handle or Control on the same thread.
    std::lock_guard guard(lock_);
    // This check stands before the event queue and the extensions, so while the card is down they
    // see only the requests AnswersWhileDown admits.
    if (!boot_.booted && !AnswersWhileDown(request)) return RefuseRequest(reply, drv::kError, kErrorFirmwareDown);
    if (HandleEventRequest(*events_, request, reply)) return;
    for (auto& extension : extensions_)
        if (extension->Handle(request, reply)) return;
    switch (request.command) {
        case EXT_CC_QUERY:
            return Query(request, reply);
        case INT_CC_GET_DATA:
        case INT_CC_SET_DATA:
            // Set requests carry this sub code too; the command, not the sub code, tells a write
            // from a read.
            if (request.subCode != INT_SC_GET_FLASH) return RefuseRequest(reply, drv::kInvalidSubCode);
            return Passthru(request, reply);
        case INT_CC_COPY_FW_FLASH:
            return CopyFirmware(request, reply);
        case INT_CC_HBA_RESET:
            return Reset(reply);
        default:
            return RefuseRequest(reply, drv::kUnsupported);
    }
}

void Adapter::Query(const Request& request, Reply& reply) {
    switch (request.subCode) {
        case EXT_SC_QUERY_CHIP:
            return AnswerRequest(reply, BuildChipRecord(config_), request.responseCapacity);
        case EXT_SC_QUERY_HBA_ISCSI_PORTAL: {
            // config_ may still hold the version text of an earlier good start, which is why the
            // field is cleared below when the last boot failed.
            auto record = BuildPortalRecord(config_);
            // A card that stays down runs no firmware: no version to tell.
            if (!boot_.booted) std::fill(record.begin() + kPortalFirmwareVersionOffset,
                                         record.begin() + kPortalFirmwareVersionOffset + 128, 0);
            return AnswerRequest(reply, record, request.responseCapacity);
        }
        case EXT_SC_QUERY_DRIVER:
            return AnswerRequest(reply, BuildDriverRecord(config_), request.responseCapacity);
        default:
            return RefuseRequest(reply, drv::kInvalidSubCode);
    }
}

void Adapter::Passthru(const Request& request, Reply& reply) {
    const auto record = DecodePassthru(request.data, config_.generation());
    // The handlers below rely on this check: they take DataLen bytes of payload out of the record
    // without comparing it with the capacity again.
    if (!record || record->dataLen > record->dataCapacity) return RefuseRequest(reply, drv::kInvalidParameter);
    const bool set = request.command == INT_CC_SET_DATA;
    switch (record->type()) {
        case kTypeMailbox:
        case kTypeMailbox8D:
            return MailboxRequest(request, *record, set, reply);
        case kTypeRawFlash:
            return RawFlash(request, *record, set, reply);
        case kTypeAllFlash:
            // This type can only be read; a read then takes the same path as raw flash.
            if (set) return RefuseRequest(reply, drv::kInvalidParameter);
            return RawFlash(request, *record, false, reply);
        default:
            // Every other type, known or not, goes to the data areas, whose result decides whether
            // it is refused.
            return AreaRequest(request, *record, set, reply);
    }
}

std::optional<nlohmann::json> Adapter::TakeFault(const Request& request, const PassthruRecord& record,
                                                 const char* action) {
    if (faults_ == nullptr) return std::nullopt;
    // The first rule of this action that the driver's matching admits must
    // also pass the rule's own args; only then is one of its uses taken.
    for (const auto& rule : faults_->Rules()) {
        if (rule.action != action || !rule.Matches(request)) continue;
        // The search ends here and does not try a later rule. Take is given only the request and
        // the action, so it could not be told to pass over the rule whose args refused.
        if (!ArgsAdmit(rule.args, record, request.data)) return std::nullopt;
        auto taken = faults_->Take(request, {action});
        if (!taken) return std::nullopt;
        // An empty object still means that the fault strikes, with the caller's defaults: a
        // "mailbox-fail" rule without args completes with kCommandError and code 0. Only nullopt
        // means no fault.
        return taken->args.is_object() ? taken->args : nlohmann::json::object();
    }
    return std::nullopt;
}

void Adapter::MailboxRequest(const Request& request, const PassthruRecord& record, bool set, Reply& reply) {
    // Each of the two types has its own mailbox, so a get must use the type of the set whose reply
    // it wants.
    Mailbox& box = record.type() == kTypeMailbox ? *mailbox_ : *mailbox8D_;
    if (set) {
        if (record.dataLen < mbx::kRegistersSize) return RefuseRequest(reply, drv::kInvalidParameter);
        std::optional<ForcedFailure> forced;
        if (auto args = TakeFault(request, record, kActionMailboxFail))
            forced = ForcedFailure{FaultArgNumber(*args, "completion", mbx::kCommandError), FaultArgNumber(*args, "code", 0)};
        box.Execute(record.Data(request.data), record.dataCapacity - mbx::kDataOffset, forced);
        // The set echoes the bytes it was sent and reports success even for a forced failure. How
        // the command itself ended is found in the mailbox reply, through a later get.
        reply.data = EncodeReply(request.data, record, record.selector, record.Data(request.data));
        reply.status = drv::kSuccess;
        return;
    }
    if (!box.reply()) return RefuseRequest(reply, drv::kMailboxFailed);
    // The reply is copied and nothing here clears it, so a repeated get finds it again until
    // another command or a reset.
    std::vector<std::uint8_t> data = *box.reply();
    // The answer has exactly the length asked for: a longer reply is cut, and a 64-byte reply to a
    // get of 256 bytes is followed by 192 zeros.
    data.resize(record.dataLen, 0);
    reply.data = EncodeReply(request.data, record, record.selector, data);
    reply.status = drv::kSuccess;
}

void Adapter::RawFlash(const Request& request, const PassthruRecord& record, bool set, Reply& reply) {
    FlashResult result;
    std::vector<std::uint8_t> data;
    if (set) {
        const auto payload = record.Data(request.data);
        // The fault takes the place of the normal write. Without an "after" argument the count is
        // 0, so power is lost before any byte is programmed.
        if (auto args = TakeFault(request, record, kActionFlashPowerLoss))
            result = flash_->LosePower(record.offset(), payload, FaultArgNumber(*args, "after", 0));
        else
            result = flash_->Write(record.offset(), payload, record.options);
        data.assign(payload.begin(), payload.end());
    } else {
        result = flash_->Read(record.offset(), record.dataLen, data);
    }
    // The result goes along with the data because a failed write has its payload in data as well;
    // data alone does not tell success.
    AnswerFlashRequest(result, request.data, record, data, reply);
}

void Adapter::AreaRequest(const Request& request, const PassthruRecord& record, bool set, Reply& reply) {
    std::uint8_t type = record.type();
    std::uint32_t selector = record.selector;
    // The firmware-image read names its area by the Selector: 1 and 2 read
    // the image of the type, 3 the short system information record (answered
    // as area 1).
    if (!set && (type == area::kFwImage1 || type == area::kFwImage2 || type == area::kSysInfo3)) {
        // The selector goes only into the reply; the read below works from type and offset.
        // Selector 3 is accepted for kSysInfo3 alone, so with either firmware image type it is
        // refused. Writes skip this block and return their selector unchanged.
        if (selector == 3 && type == area::kSysInfo3) {
            selector = 1;
        } else if (selector != 1 && selector != 2) {
            return RefuseRequest(reply, drv::kInvalidParameter);
        }
    }
    std::vector<std::uint8_t> data;
    AreaResult result;
    if (set) {
        const auto payload = record.Data(request.data);
        result = areas_->Write(type, record.offset(), payload, record.options);
        data.assign(payload.begin(), payload.end());
    } else {
        result = areas_->Read(type, record.offset(), record.dataLen, data);
    }
    // A failed save is reported apart from the other results, since the request was well formed
    // and only keeping the change failed.
    if (result == AreaResult::SaveFailed) return RefuseRequest(reply, drv::kError, kFlashErrorSave);
    if (result != AreaResult::Ok) return RefuseRequest(reply, drv::kInvalidParameter);
    reply.data = EncodeReply(request.data, record, selector, data);
    reply.status = drv::kSuccess;
}

// The firmware starts over: what it runs is loaded again from flash, and a
// command left in a mailbox is forgotten (a get answers Status 11 again).
// The reset is raised first, before what it causes (sessions closing and
// logging in again).
void Adapter::Reset(Reply& reply) {
    // The counter is raised before it is sent, so the first reset carries 1.
    events_->Raise(kEventAdapterReset, {++resets_});
    for (auto& extension : extensions_) extension->Reset();
    // New mailboxes hold no reply. Flash, NVRAM and areas keep their objects, and with them what
    // was written before the reset.
    mailbox_ = std::make_unique<Mailbox>(config_, *nvram_);
    mailbox8D_ = std::make_unique<Mailbox>(config_, *nvram_);
    Boot();
    // RefuseRequest serves here to send a bare status. Success says that the reset was carried
    // out, not that the firmware came up: Boot may just have left the card down.
    RefuseRequest(reply, drv::kSuccess);
}

nlohmann::json Adapter::Describe() const {
    const auto mac = config_.Mac();
    // Six pairs of digits, five colons and the terminating NUL make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    nlohmann::json description{{"model", config_.model}, {"mac", text}};
    // A card whose flash does not hold whole images says why it stays down.
    if (!boot_.booted) description["down"] = boot_.reason;
    return description;
}

bool Adapter::Control(const std::string& action, const nlohmann::json& args, nlohmann::json& result,
                      std::string& error) {
    // Control actions do not look at boot_.booted, so they also work on a card that is down.
    std::lock_guard guard(lock_);
    if (action == "aen") {
        if (!args.is_object() || !args.contains("code") || !args.at("code").is_number_unsigned()) {
            error = "aen needs a code";
            return false;
        }
        EventRecord record;
        record.code = args.at("code").get<std::uint32_t>();
        const auto params = args.value("params", nlohmann::json::array());
        // The size is checked before the loop because the parameters are stored by index into a
        // fixed array.
        if (!params.is_array() || params.size() > record.params.size()) {
            error = "aen takes at most 7 parameters";
            return false;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            // The value is read as 64 bits before the comparison; read as 32 bits, 0x100000000
            // would become 0 and pass. The event is raised after the loop, so one bad parameter
            // means no event at all.
            if (!params[i].is_number_unsigned() || params[i].get<std::uint64_t>() > 0xFFFFFFFFu) {
                error = "aen parameters are 32-bit numbers";
                return false;
            }
            record.params[i] = params[i].get<std::uint32_t>();
        }
        events_->Raise(record);
        result = events_->State();
        return true;
    }
    if (action == "link") {
        if (!args.is_object() || !args.contains("up") || !args.at("up").is_boolean()) {
            error = "link needs up: true or false";
            return false;
        }
        const bool up = args.at("up").get<bool>();
        // Repeating the current state succeeds without an event. The link starts up, so a first
        // "up": true raises nothing.
        if (up != linkUp_) {
            linkUp_ = up;
            events_->Raise(up ? kEventLinkUp : kEventLinkDown, {config_.boardPort});
        }
        result = {{"up", linkUp_}};
        return true;
    }
    if (action == "events") {
        result = events_->State();
        return true;
    }
    error = "unknown action " + action;
    return false;
}

void Adapter::CopyFirmware(const Request& request, Reply& reply) {
    // The first four bytes are the copy's argument, little-endian: 02 00 00 00 is 2. Further bytes
    // are ignored.
    if (request.data.size() < 4) return RefuseRequest(reply, drv::kInvalidParameter);
    const auto result = areas_->CopyFirmwareImage(hxm::LoadLe32(request.data.data(), 0));
    if (result == AreaResult::SaveFailed) return RefuseRequest(reply, drv::kError, kFlashErrorSave);
    if (result != AreaResult::Ok) return RefuseRequest(reply, drv::kInvalidParameter);
    reply.status = drv::kSuccess;
}

}  // namespace hxsim::fw
