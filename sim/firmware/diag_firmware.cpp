/*
 * Answers the adapter's diagnostic requests: statistics, ping, loopback and beacon tests, core
 * dump blocks, logs and node queries. Handle picks the work by command and sub-code; false means
 * the request was not taken, while a refusal counts as taken. A mailbox command needs two
 * requests: a set that runs it and keeps the outcome in reply_, then a get that returns that
 * outcome. The tests and the ping also feed the shared statistics and the event log, whose times
 * count from the last start or reset. The target table is only read here.
 */
#include "sim/firmware/diag_firmware.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/driver/faults.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/ifcb_image.h"
#include "sim/firmware/mailbox.h"
#include "sim/firmware/reachability.h"
#include "sim/firmware/target_network.h"

namespace hxsim::fw {
namespace {

constexpr std::uint8_t kTypeCrashRecord = 0x08;
constexpr std::uint8_t kTypeLog1 = 0x88;
constexpr std::uint8_t kTypeLog2 = 0x89;
constexpr std::size_t kCrashRecordUsed = 4096;

// Diagnostic test record.
constexpr std::size_t kDiagTestSize = 128;
constexpr std::uint32_t kDiagLoopback = 0x75;
constexpr std::uint32_t kDiagBeacon = 0x125;
constexpr std::uint32_t kTestCompleted = 0x4000;
constexpr std::uint32_t kTestFailed = 0x4005;
constexpr std::uint32_t kBeaconBadParameter = 0x4006;
constexpr std::uint32_t kLoopbackNoData = 1;
constexpr std::uint32_t kLoopbackCompareError = 2;
constexpr std::uint32_t kLoopbackInternal = 7;
constexpr std::uint32_t kLoopbackExternal = 8;

// Ping.
constexpr std::size_t kPingRequestSize = 24;
constexpr std::uint32_t kDriverNotFound = 9;
constexpr std::uint32_t kPingUnreachable = 1;
constexpr std::uint32_t kPingNoAnswer = 2;
constexpr std::size_t kEchoFrameBytes = 64;
constexpr int kEchoTimeoutMs = 1000;

// FW_DDB places the driver's target records take.
constexpr std::size_t kFwTargetAddr = 0x030;
constexpr std::size_t kFwTargetName = 0x0C0;
constexpr std::size_t kFwTargetNameSize = 224;

// Builds an output register block that is zero except for the status in the first register and the
// failure code in the second. A command that returns data appends it behind this block.
std::vector<std::uint8_t> Completion(std::uint32_t status, std::uint32_t code = 0) {
    std::vector<std::uint8_t> out(mbx::kRegistersSize, 0);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset, status);
    hxm::StoreLe32(out.data(), mbx::kOutputOffset + 4, code);
    return out;
}

// Writes no terminator, so callers pass one less than the field's width and count on a zeroed
// buffer: 31 for a field of 32 bytes. The buffer must already reach past the copied text.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width));
}

std::uint32_t ModelCode(const AdapterConfig& config) { return SimModelCode(config); }

bool IsFirstSeries(const AdapterConfig& config) { return !IsGen2OrLater(config.generation()); }

}  // namespace

// The statistics must be present, since they are dereferenced here; faults, flash and table may be
// null and are tested before use.
DiagFirmware::DiagFirmware(const AdapterParts& parts, const DdbTable* table)
    : config_(parts.config),
      areas_(parts.areas),
      stats_(*parts.statistics),
      faults_(parts.faults),
      flash_(parts.flash),
      table_(table),
      modelCode_(ModelCode(parts.config)),
      log_(parts.config.boardPort, IsFirstSeries(parts.config) ? 128 : 512, kHistoryEntries),
      started_(std::chrono::steady_clock::now()),
      secondsBefore_(kHistorySeconds) {
    // The series default applies only when no size is configured. A configured 0 stays 0, and then
    // no capture is taken at the start.
    dump_.length = config_.diag.coreDumpSize.value_or(IsFirstSeries(config_) ? kCoreDumpDefaultGen1
                                                                             : kCoreDumpDefaultGen2);
    dump_.boardPort = config_.boardPort;
    dump_.firmwareVersion = config_.firmwareVersionText;
    if (dump_.length != 0) Capture();
}

// Counts on the steady clock, so a change of the host's time cannot move it back. secondsBefore_
// is kHistorySeconds after construction and 0 after a reset, which makes a new adapter look as if
// it had already been running.
std::uint32_t DiagFirmware::Seconds() const {
    const auto ran = std::chrono::steady_clock::now() - started_;
    return secondsBefore_ + static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(ran).count());
}

// The memory of the capture holds the port's CHAP table where the firmware
// keeps it: the data area on the first series, this port's half of the CHAP
// flash region on later series.
void DiagFirmware::Capture() {
    ++dump_.capture;
    if (IsFirstSeries(config_) || flash_ == nullptr) {
        const auto& chap = areas_.Bytes(area::kChapTable);
        dump_.chapSnapshot.assign(chap.begin(), chap.begin() + std::min(chap.size(), kCoreDumpChapBytes));
        return;
    }
    // Cleared first so that a flash without a CHAP table gives an empty snapshot and not the one
    // of the capture before.
    dump_.chapSnapshot.clear();
    if (const auto place = FlashChapTablePlace(config_, *flash_))
        flash_->Read(place->address, std::min(place->size, kCoreDumpChapBytes), dump_.chapSnapshot);
}

// The dump and the minidump configuration are left as they are, so a capture taken before the
// reset can still be read after it.
void DiagFirmware::Reset() {
    reply_.reset();
    beacon_ = false;
    started_ = std::chrono::steady_clock::now();
    secondsBefore_ = 0;
    stats_.ResetGeneral();
    stats_.ResetIscsi();
    log_.Add(0, event::kReset, 0, "reset");
}

bool DiagFirmware::Handle(const Request& request, Reply& reply) {
    switch (request.command) {
        case EXT_CC_GET_DATA:
            switch (request.subCode) {
                case EXT_SC_GET_STATISTICS_GEN:
                    AnswerRequest(reply, stats_.GeneralRecord(), request.responseCapacity);
                    return true;
                case EXT_SC_GET_STATISTICS_ISCSI:
                    // The comma form refuses the request and still returns true: it has been dealt
                    // with, though with an error status.
                    if (!IsFirstSeries(config_)) return RefuseRequest(reply, drv::kInvalidSubCode), true;
                    AnswerRequest(reply, stats_.IscsiRecord(), request.responseCapacity);
                    return true;
                case EXT_SC_GET_STATISTICS_EXT:
                    if (IsFirstSeries(config_) && modelCode_ != 0x6132)
                        return RefuseRequest(reply, drv::kInvalidSubCode), true;
                    AnswerRequest(reply, stats_.ExtendedRecord(), request.responseCapacity);
                    return true;
                default:
                    return false;
            }
        case EXT_CC_SET_DATA:
            if (request.subCode == EXT_SC_RST_STATISTICS_GEN) {
                stats_.ResetGeneral();
            } else if (request.subCode == EXT_SC_RST_STATISTICS_ISCSI) {
                stats_.ResetIscsi();
            } else {
                return false;
            }
            log_.Add(Seconds(), event::kStatisticsCleared, request.subCode, "stats");
            reply.status = drv::kSuccess;
            reply.data.assign(request.data.begin(), request.data.end());
            return true;
        case EXT_CC_QUERY:
            return Query(request, reply);
        case INT_CC_DIAG_PING:
            Ping(request, reply);
            return true;
        case INT_CC_DIAG_TEST:
            if (IsFirstSeries(config_)) return RefuseRequest(reply, drv::kUnsupported), true;
            DiagTest(request, reply);
            return true;
        case INT_CC_CREATE_FW_MINIDUMP:
            if (IsFirstSeries(config_)) return RefuseRequest(reply, drv::kUnsupported), true;
            // A configured size of 0 leaves the length at 0 from the start, and the blocks would
            // then describe an empty dump. The test against 0 keeps that configured value from
            // being used again, so the series default applies.
            if (dump_.length == 0) dump_.length = config_.diag.coreDumpSize.value_or(0) != 0
                                                      ? *config_.diag.coreDumpSize
                                                      : kCoreDumpDefaultGen2;
            Capture();
            log_.Add(Seconds(), event::kMiniDump, dump_.capture, "minidump");
            reply.status = drv::kSuccess;
            reply.data.assign(request.data.begin(), request.data.end());
            return true;
        case INT_CC_SET_MINIDUMP_CONFIG:
            if (IsFirstSeries(config_)) return RefuseRequest(reply, drv::kUnsupported), true;
            if (request.data.size() < 8) return RefuseRequest(reply, drv::kInvalidParameter), true;
            miniDumpConfig_[0] = hxm::LoadLe32(request.data.data(), 0);
            miniDumpConfig_[1] = hxm::LoadLe32(request.data.data(), 4);
            reply.status = drv::kSuccess;
            reply.data.assign(request.data.begin(), request.data.end());
            return true;
        case INT_CC_GET_DATA:
            if (request.subCode == INT_SC_GET_CORE_DUMP) {
                CoreDumpBlock(request, reply);
                return true;
            }
            if (request.subCode == INT_SC_GET_MINIDUMP_CONFIG) {
                if (IsFirstSeries(config_)) return RefuseRequest(reply, drv::kInvalidSubCode), true;
                std::vector<std::uint8_t> out(16, 0);
                hxm::StoreLe32(out.data(), 0, miniDumpConfig_[0]);
                hxm::StoreLe32(out.data(), 4, miniDumpConfig_[1]);
                AnswerRequest(reply, std::move(out), request.responseCapacity);
                return true;
            }
            return request.subCode == INT_SC_GET_FLASH && Passthru(request, reply);
        case INT_CC_SET_DATA:
            return request.subCode == INT_SC_SET_FLASH && Passthru(request, reply);
        default:
            return false;
    }
}

// Serves the mailbox and three readable data types. A set is taken only for the mailbox, and a
// mailbox get only while reply_ holds the outcome of one of the commands run here; otherwise the
// request is reported as not taken.
bool DiagFirmware::Passthru(const Request& request, Reply& reply) {
    const auto record = DecodePassthru(request.data, config_.generation());
    // From here on dataLen is at most the record's capacity.
    if (!record || record->dataLen > record->dataCapacity) return false;
    const bool set = request.command == INT_CC_SET_DATA;
    if (record->type() == kTypeMailbox) {
        if (set) return MailboxSet(request, *record, reply);
        if (!reply_) return false;
        std::vector<std::uint8_t> data = *reply_;
        // Works on a copy, cut or filled with zeros to the length asked for, so the same outcome
        // can be read more than once.
        data.resize(record->dataLen, 0);
        reply.data = EncodeReply(request.data, *record, record->selector, data);
        reply.status = drv::kSuccess;
        return true;
    }
    if (set) return false;
    std::vector<std::uint8_t> data;
    switch (record->type()) {
        case kTypeLog1: {
            data = log_.Log1Record();
            // The offset is tested first because size minus offset would wrap for an offset past
            // the end. Comparing the length with what remains avoids adding two values given by
            // the caller.
            if (record->offset() > data.size() || record->dataLen > data.size() - record->offset())
                return RefuseRequest(reply, drv::kInvalidParameter), true;
            data.erase(data.begin(), data.begin() + record->offset());
            data.resize(record->dataLen);
            break;
        }
        case kTypeLog2:
            // Whole entries are read; a length that ends inside one gets its first bytes.
            data = log_.Log2Entries(record->offset(), static_cast<std::uint32_t>(
                                                          (record->dataLen + event::kLog2EntrySize - 1) / event::kLog2EntrySize));
            // The entry count was rounded up, so this cuts the last entry to the length asked for;
            // if fewer bytes came back, the rest is zero.
            data.resize(record->dataLen);
            break;
        case kTypeCrashRecord: {
            if (!config_.diag.crashRecord) return RefuseRequest(reply, drv::kError), true;
            // The area has 16384 bytes and the record fills the first 4096. A read between the two
            // gets zeros, and one that passes 16384 is refused.
            std::vector<std::uint8_t> crash(0x4000, 0);
            std::memcpy(crash.data(), "VCRS", 4);
            hxm::StoreLe32(crash.data(), 4, 1);
            hxm::StoreLe32(crash.data(), 8, static_cast<std::uint32_t>(kCrashRecordUsed));
            hxm::StoreLe32(crash.data(), 12, 0xDEAD0005);  // the firmware's fault code
            PutText(crash, 16, config_.firmwareVersionText, 31);
            PutText(crash, 48, config_.board.serialNumber, 15);
            // Registers and the stack at the fault.
            for (std::size_t at = 64; at < kCrashRecordUsed; at += 4)
                hxm::StoreLe32(crash.data(), at, static_cast<std::uint32_t>(0x80000000u + at * 0x01010101u));
            if (record->offset() > crash.size() || record->dataLen > crash.size() - record->offset())
                return RefuseRequest(reply, drv::kInvalidParameter), true;
            data.assign(crash.begin() + record->offset(), crash.begin() + record->offset() + record->dataLen);
            break;
        }
        default:
            return false;
    }
    reply.data = EncodeReply(request.data, *record, record->selector, data);
    reply.status = drv::kSuccess;
    return true;
}

// The args of a "mailbox-fail" rule that takes this command, if one does.
std::optional<nlohmann::json> DiagFirmware::ForcedFailure(const Request& request, std::uint32_t command) {
    if (faults_ == nullptr) return std::nullopt;
    for (const auto& rule : faults_->Rules()) {
        // The first mailbox-fail rule that matches the request decides. When it names another
        // mailbox command, the search ends there and this command runs normally.
        if (rule.action != kActionMailboxFail || !rule.Matches(request)) continue;
        // A rule without a mailbox argument applies to each command that gets here. The fallback
        // 0x100 lies above an 8-bit command, so a rule for which it is used takes none.
        if (rule.args.is_object() && rule.args.contains("mailbox") &&
            FaultArgNumber(rule.args, "mailbox", 0x100) != command)
            return std::nullopt;
        // The rule is taken only after its mailbox has been compared, so a command it does not
        // name cannot use it up.
        auto taken = faults_->Take(request, {kActionMailboxFail});
        if (!taken) return std::nullopt;
        return taken->args.is_object() ? taken->args : nlohmann::json::object();
    }
    return std::nullopt;
}

// Runs one of three mailbox commands and leaves the outcome in reply_. The set itself is answered
// with the caller's payload and success even when the command fails; the failure shows only in the
// registers that the next get returns.
bool DiagFirmware::MailboxSet(const Request& request, const PassthruRecord& record, Reply& reply) {
    const auto payload = record.Data(request.data);
    if (payload.size() < mbx::kRegistersSize) return false;
    std::uint32_t in[8];
    for (unsigned i = 0; i < 8; ++i) in[i] = hxm::LoadLe32(payload.data(), 4 * i);
    // The command is the low byte of register 0 and the upper bits are ignored: 0x12340031 is read
    // as 0x31.
    const std::uint32_t command = in[0] & 0xFF;
    if (command != mbx::kGetStatistics && command != mbx::kGetFwBootTime && command != mbx::kLoopback) {
        reply_.reset();  // another part of the firmware answers the get
        return false;
    }
    if (auto forced = ForcedFailure(request, command)) {
        reply_ = Completion(FaultArgNumber(*forced, "completion", mbx::kCommandError), FaultArgNumber(*forced, "code", 0));
        reply.data = EncodeReply(request.data, record, record.selector, payload);
        reply.status = drv::kSuccess;
        return true;
    }
    switch (command) {
        case mbx::kGetStatistics: {
            const std::size_t size = modelCode_ == 0x6122 ? stats::kPassthru6122Size : stats::kPassthruOtherSize;
            // The data goes behind the registers, so the caller's buffer must have room for both.
            // A smaller one ends the command with kFailLength and no data.
            if (record.dataCapacity < mbx::kDataOffset + size) {
                reply_ = Completion(mbx::kCommandError, mbx::kFailLength);
                break;
            }
            reply_ = Completion(mbx::kComplete);
            const auto data = stats_.PassthruRecord(size);
            reply_->insert(reply_->end(), data.begin(), data.end());
            break;
        }
        case mbx::kGetFwBootTime: {
            const auto ran = std::chrono::steady_clock::now() - started_;
            // Seconds and milliseconds are split from one clock reading so that they fit together:
            // 12345 ms gives 12 and 345, and secondsBefore_ is added to the 12. They go to output
            // registers 5 and 6, counted from 0.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
            reply_ = Completion(mbx::kComplete);
            hxm::StoreLe32(reply_->data(), mbx::kOutputOffset + 20, secondsBefore_ + static_cast<std::uint32_t>(ms / 1000));
            hxm::StoreLe32(reply_->data(), mbx::kOutputOffset + 24, static_cast<std::uint32_t>(ms % 1000));
            break;
        }
        case mbx::kLoopback: {
            // Later series reach the loopback through INT_CC_DIAG_TEST, which the first series
            // refuses, so each series has one way to this test.
            if (!IsFirstSeries(config_)) {
                reply_ = Completion(mbx::kCommandError, mbx::kFailUnknownCommand);
                break;
            }
            const std::uint32_t failure = RunLoopback(in[1]);
            reply_ = failure == 0 ? Completion(mbx::kComplete) : Completion(mbx::kCommandError, failure);
            break;
        }
    }
    reply.data = EncodeReply(request.data, record, record.selector, payload);
    reply.status = drv::kSuccess;
    return true;
}

// The port sends test frames to itself and compares what comes back: inside
// the chip for an internal test, through the cable and a plug for an
// external one. The frames really travel, over a UDP socket on 127.0.0.1.
std::uint32_t DiagFirmware::RunLoopback(std::uint32_t type) {
    log_.Add(Seconds(), event::kLoopbackTest, type, type == kLoopbackExternal ? "ext loop" : "int loop");
    // Without a plug the frame goes out and nothing comes back, so it is counted as sent and as a
    // receive error with no socket opened.
    if (type == kLoopbackExternal && !config_.diag.loopbackPlug) {
        stats_.FrameSent(1024);
        stats_.ReceiveError();
        return kLoopbackNoData;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kLoopbackNoData;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    std::uint32_t failure = kLoopbackNoData;
    std::uint8_t frame[1024];
    // The type is part of the pattern: byte 1 is 14 for type 7 and 15 for type 8. The pattern
    // repeats after 256 bytes.
    for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + type);
    // The order matters: binding to port 0 lets the system choose a free port, getsockname puts
    // that port into self, and sendto needs it there as the destination. If one of these calls
    // fails, failure keeps its first value, kLoopbackNoData.
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
        sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&self), sizeof self) ==
            static_cast<ssize_t>(sizeof frame)) {
        stats_.FrameSent(sizeof frame);
        pollfd p{fd, POLLIN, 0};
        std::uint8_t back[sizeof frame] = {};
        // The wait is limited to one second, so a lost frame ends in a failure and does not hang
        // the request. A shorter frame counts as no data, not as a compare error.
        if (poll(&p, 1, kEchoTimeoutMs) == 1 && recv(fd, back, sizeof back, 0) == static_cast<ssize_t>(sizeof back)) {
            stats_.FrameReceived(sizeof back);
            failure = std::memcmp(frame, back, sizeof frame) == 0 ? 0 : kLoopbackCompareError;
        }
    }
    close(fd);
    if (failure != 0) stats_.ReceiveError();
    return failure;
}

void DiagFirmware::DiagTest(const Request& request, Reply& reply) {
    if (request.data.size() < kDiagTestSize) return RefuseRequest(reply, drv::kInvalidParameter);
    // The reply is a copy of the caller's record with the return code at 32 and the failure code
    // at 36; the other bytes go back unchanged.
    std::vector<std::uint8_t> test(request.data.begin(), request.data.begin() + kDiagTestSize);
    const std::uint32_t command = hxm::LoadLe32(test.data(), 0);
    std::uint32_t returnCode = kTestCompleted, failureCode = 0;
    if (command == kDiagLoopback) {
        const std::uint32_t type = hxm::LoadLe32(test.data(), 4);
        // A type other than 8 runs and is logged as the internal test, so 0 becomes 7.
        failureCode = RunLoopback(type == kLoopbackExternal ? kLoopbackExternal : kLoopbackInternal);
        if (failureCode != 0) returnCode = kTestFailed;
    } else if (command == kDiagBeacon) {
        const std::uint32_t beacon = hxm::LoadLe32(test.data(), 16);
        // 14 turns the beacon on and 13 turns it off. Another value leaves it as it was and is
        // reported inside the record, with 0x4005 and 0x4006.
        if (beacon == 13 || beacon == 14) {
            beacon_ = beacon == 14;
            log_.Add(Seconds(), event::kBeacon, beacon_ ? 1 : 0, beacon_ ? "beacon" : "no beacon");
        } else {
            returnCode = kTestFailed;
            failureCode = kBeaconBadParameter;
        }
    } else {
        // An unknown command refuses the whole request, so no record with result codes goes back.
        return RefuseRequest(reply, drv::kInvalidParameter);
    }
    hxm::StoreLe32(test.data(), 32, returnCode);
    hxm::StoreLe32(test.data(), 36, failureCode);
    AnswerRequest(reply, std::move(test), request.responseCapacity);
}

void DiagFirmware::Ping(const Request& request, Reply& reply) {
    if (request.data.size() < kPingRequestSize) return RefuseRequest(reply, drv::kInvalidParameter);
    const std::uint16_t type = hxm::LoadLe16(request.data.data(), 16);
    if (type > 1) return RefuseRequest(reply, drv::kInvalidParameter);
    std::array<std::uint8_t, 16> address{};
    // Type 0 takes the first 4 of the 16 address bytes and type 1 takes all of them. The array
    // starts as zeros, so the tail of an IPv4 address is zero whatever the caller left there.
    std::memcpy(address.data(), request.data.data(), type == 1 ? 16 : 4);
    log_.Add(Seconds(), event::kPing, hxm::LoadBe32(address.data(), 0), "ping");
    TargetAddress host;
    host.bytes = address;
    host.ipv6 = type == 1;
    host.port = config_.diag.pingPort;
    const auto endpoint = config_.sessions.map.Resolve(host);
    if (!endpoint) {
        // No route from this adapter to that address: nothing is sent.
        reply.status = kDriverNotFound;
        // Both ping failures have status 9; the detail status tells no route (1) from no answer
        // (2).
        reply.detailStatus = kPingUnreachable;
        reply.data.clear();
        return;
    }
    // The wait is limited to one second. A result other than NoAnswer counts as an answer, and the
    // statistics take a fixed 64 bytes each way.
    const EchoResult echo = TcpEcho(*endpoint, kEchoTimeoutMs);
    stats_.FrameSent(kEchoFrameBytes);
    if (echo == EchoResult::NoAnswer) {
        stats_.ReceiveError();
        reply.status = kDriverNotFound;
        reply.detailStatus = kPingNoAnswer;
        reply.data.clear();
        return;
    }
    stats_.FrameReceived(kEchoFrameBytes);
    reply.status = drv::kSuccess;
    reply.data.assign(request.data.begin(), request.data.begin() + kPingRequestSize);
}

void DiagFirmware::CoreDumpBlock(const Request& request, Reply& reply) {
    if (request.data.size() < kMiniDumpRecordSize) return RefuseRequest(reply, drv::kInvalidParameter);
    const std::uint32_t dataLen = hxm::LoadLe32(request.data.data(), 0);
    const std::uint32_t offset = hxm::LoadLe32(request.data.data(), 4);
    // The data starts at byte 16, so this limit leaves at least one zero byte behind it at the end
    // of the record.
    if (dataLen == 0 || dataLen > kMiniDumpRecordSize - 17) return RefuseRequest(reply, drv::kInvalidParameter);
    std::vector<std::uint8_t> out(kMiniDumpRecordSize, 0);
    hxm::StoreLe32(out.data(), 0, dataLen);
    hxm::StoreLe32(out.data(), 4, offset);
    hxm::StoreLe32(out.data(), 12, dump_.length);
    dump_.Read(offset, std::span<std::uint8_t>(out.data() + 16, dataLen));
    // Marks the last block. The sum is made in 64 bits because two 32-bit values could wrap. For a
    // dump of 4096 bytes, offset 3072 with 1024 bytes reaches the end and sets the mark, while
    // 1023 bytes does not. An empty dump leaves it at 0.
    if (dump_.length != 0 && static_cast<std::uint64_t>(offset) + dataLen >= dump_.length) out[8] = 1;
    AnswerRequest(reply, std::move(out), request.responseCapacity);
}

bool DiagFirmware::Query(const Request& request, Reply& reply) {
    switch (request.subCode) {
        case EXT_SC_QUERY_HBA_ISCSI_NODE:
            AnswerRequest(reply, NodeRecord(), request.responseCapacity);
            return true;
        case EXT_SC_QUERY_DISC_ISCSI_NODE:
        case EXT_SC_QUERY_DISC_ISCSI_PORTAL:
            // The instance is used as the target ID and must lie inside the table, because the
            // table's accessors throw for one outside it. A free slot passes this test and is
            // answered with the bytes it holds.
            if (table_ == nullptr || !table_->Contains(request.instance))
                return RefuseRequest(reply, drv::kInvalidParameter), true;
            AnswerRequest(reply,
                          request.subCode == EXT_SC_QUERY_DISC_ISCSI_NODE ? DiscNodeRecord(request.instance)
                                                                          : DiscPortalRecord(request.instance),
                          request.responseCapacity);
            return true;
        default:
            return false;
    }
}

// The node record: iSCSI name at 0 (128), node type at 128 (1 initiator),
// IPv4 address at 130, TCP port at 134, board port at 138, PCI function at
// 142, MTU at 146 (u16), alias at 150 (256), serial number at 406 (32),
// the most target entries at 438 (u16).
std::vector<std::uint8_t> DiagFirmware::NodeRecord() const {
    std::vector<std::uint8_t> r(452, 0);
    const auto& ifcb = areas_.Bytes(area::kInitFwRam);
    // At most 127 bytes are copied, so the name field of 128 keeps a zero at its end. A block too
    // short to hold the name leaves the field empty.
    if (ifcb.size() >= ifcb::kName + 127)
        std::memcpy(r.data(), ifcb.data() + ifcb::kName, strnlen(reinterpret_cast<const char*>(ifcb.data() + ifcb::kName), 127));
    hxm::StoreLe16(r.data(), 128, 1);
    if (ifcb.size() >= ifcb::kIPAddress + 4) std::memcpy(r.data() + 130, ifcb.data() + ifcb::kIPAddress, 4);
    hxm::StoreLe32(r.data(), 134, 3260);
    hxm::StoreLe32(r.data(), 138, config_.boardPort);
    hxm::StoreLe32(r.data(), 142, config_.pciFunction);
    hxm::StoreLe16(r.data(), 146, 1500);
    char alias[64];
    std::snprintf(alias, sizeof alias, "%s port %u", config_.boardString.c_str(), static_cast<unsigned>(config_.boardPort));
    PutText(r, 150, alias, 255);
    PutText(r, 406, config_.board.serialNumber, 31);
    hxm::StoreLe16(r.data(), 438, static_cast<std::uint16_t>(table_ != nullptr ? table_->size() : 0));
    return r;
}

// The discovered portal: the entry's address at 0 (16), its type at 16
// (1 IPv6), the TCP port at 18, the portal as text at 22 (128), the TCP port
// again at 150.
std::vector<std::uint8_t> DiagFirmware::DiscPortalRecord(std::uint32_t tid) const {
    std::vector<std::uint8_t> r(154, 0);
    const auto& e = table_->entry(tid);
    const bool ipv6 = (hxm::LoadLe16(e.data(), ddb::kOptionsOffset) & ddb::kOptionIpv6) != 0;
    const std::uint16_t port = hxm::LoadLe16(e.data(), ddb::kTargetPortOffset);
    std::memcpy(r.data(), e.data() + kFwTargetAddr, 16);
    hxm::StoreLe16(r.data(), 16, ipv6 ? 1 : 0);
    hxm::StoreLe16(r.data(), 18, port);
    // The 16 extra bytes hold the brackets, the colon and up to five digits of the port.
    char text[INET6_ADDRSTRLEN + 16] = {};
    char address[INET6_ADDRSTRLEN] = {};
    // For IPv4 only the first four of the entry's 16 address bytes are read.
    inet_ntop(ipv6 ? AF_INET6 : AF_INET, e.data() + kFwTargetAddr, address, sizeof address);
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    std::snprintf(text, sizeof text, ipv6 ? "[%s]:%u" : "%s:%u", address, static_cast<unsigned>(port));
    PutText(r, 22, text, 127);
    hxm::StoreLe16(r.data(), 150, port);
    return r;
}

// The discovered node: target ID at 0, State at 2, Options at 4, the address
// at 6 (16), its type at 22, the target name at 26 (256), the TCP port at
// 314; while a session is active, 1 at 326 (session up), 1 at 328 (one
// connection) and the session handle (target ID + 1) at 330.
std::vector<std::uint8_t> DiagFirmware::DiscNodeRecord(std::uint32_t tid) const {
    std::vector<std::uint8_t> r(344, 0);
    const auto& e = table_->entry(tid);
    const std::uint32_t state = table_->state(tid);
    const std::uint16_t options = hxm::LoadLe16(e.data(), ddb::kOptionsOffset);
    hxm::StoreLe16(r.data(), 0, static_cast<std::uint16_t>(tid));
    hxm::StoreLe16(r.data(), 2, static_cast<std::uint16_t>(state));
    hxm::StoreLe16(r.data(), 4, options);
    std::memcpy(r.data() + 6, e.data() + kFwTargetAddr, 16);
    hxm::StoreLe16(r.data(), 22, (options & ddb::kOptionIpv6) != 0 ? 1 : 0);
    // The length stops at the field's end, so a name that fills all 224 bytes without a terminator
    // is copied whole, and the zeros of the 256-byte field end it.
    std::memcpy(r.data() + 26, e.data() + kFwTargetName,
                strnlen(reinterpret_cast<const char*>(e.data() + kFwTargetName), kFwTargetNameSize));
    hxm::StoreLe16(r.data(), 314, hxm::LoadLe16(e.data(), ddb::kTargetPortOffset));
    // Only State 4 counts here: a discovery entry in State 2 is shown with no session and no
    // connection.
    if (state == ddb::kStateSessionActive) {
        hxm::StoreLe16(r.data(), 326, 1);
        hxm::StoreLe16(r.data(), 328, 1);
        // Adding 1 gives target 0 a handle of 1, distinct from the 0 that stands here without an
        // active session.
        hxm::StoreLe16(r.data(), 330, static_cast<std::uint16_t>(tid + 1));
    }
    return r;
}

}  // namespace hxsim::fw
