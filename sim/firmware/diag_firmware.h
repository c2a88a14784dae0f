// The firmware's side of statistics, diagnostics and the node queries.
//
// Requests:
//   EXT_CC_GET_DATA 1 / 2 / 14   general (64), iSCSI (288, first series) and
//                                extended (4,096; 0x6132 and later) counters
//                                (port_statistics.h); others Status 12
//   EXT_CC_SET_DATA 1 / 2        the general or the iSCSI counters cleared
//   mailbox 0x1E                 the statistics record (936 bytes on 0x6122,
//                                1,048 otherwise) at 64
//   mailbox 0x09                 registers 5 and 6: seconds and milliseconds
//                                since the firmware started
//   mailbox 0x75 (first series)  loopback test: register 1 the type (7
//                                internal, 8 external; an external test
//                                passes only with the "loopbackPlug")
//   INT_CC_DIAG_TEST (later series)  command 0x75 loopback (type at 4),
//                                0x125 beacon (13 off, 14 on, at 16);
//                                ReturnCode 0x4000, or 0x4005 with the
//                                FailureCode (loopback: 1 no data received,
//                                2 data compare error; beacon: 0x4006 a bad
//                                beacon command)
//   INT_CC_DIAG_PING             24-byte request: a real TCP connection
//                                attempt (reachability.h) to the address at
//                                the "pingPort", resolved through the
//                                network map as a login is (a loopback
//                                address as it is, a mapped address at its
//                                loopback endpoint); Status 0 when it is
//                                accepted; Status 9 with DetailStatus 2 when
//                                nobody answers, DetailStatus 1 for an
//                                address this host cannot reach (not
//                                loopback, not mapped: nothing is sent);
//                                Status 6 for a bad address type
//   data type 0x88 / 0x89        event logs 1 and 2 (event_log.h)
//   data type 0x08               crash record (16 KB area; 4,096 bytes
//                                used), or Status 1 when there is none
//   INT_CC_GET_DATA 3            core-dump block (HX_GET_MINIDUMP, 16,401
//                                bytes; core_dump_image.h): the block at
//                                Offset, TotalMdLength, LastBlockFlag on the
//                                last; zero blocks when there is no dump
//   INT_CC_CREATE_FW_MINIDUMP    a new capture (later series)
//   INT_CC_GET_DATA 4 / INT_CC_SET_MINIDUMP_CONFIG  the two mini-dump
//                                settings words (later series)
//   EXT_CC_QUERY 1 / 3 / 4       node record (452), discovered node (344)
//                                and discovered portal (154) of the target
//                                entry Instance (Status 6 outside the table)
// The device fault action "mailbox-fail" (args "mailbox", "completion",
// "code") applies to the mailbox commands here as to the adapter's own.
// A reset restarts the running time, clears the counters, turns the beacon
// off and is written to the logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/core_dump_image.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/event_log.h"
#include "sim/firmware/port_statistics.h"

namespace hxsim::fw {

namespace mbx {
inline constexpr std::uint32_t kGetFwBootTime = 0x09;
inline constexpr std::uint32_t kGetStatistics = 0x1E;
inline constexpr std::uint32_t kLoopback = 0x75;
}  // namespace mbx

inline constexpr std::size_t kMiniDumpRecordSize = 16401;
inline constexpr std::uint32_t kCoreDumpDefaultGen2 = 4 * 1024 * 1024;
inline constexpr std::uint32_t kCoreDumpDefaultGen1 = 96 * 1024;
inline constexpr std::uint32_t kHistoryEntries = 137;  // log 1 has wrapped
inline constexpr std::uint32_t kHistorySeconds = 60 * (kHistoryEntries - 2);

class DiagFirmware : public AdapterExtension {
public:
    // table: the target database of the port (for the discovered portals
    // and nodes), or null.
    DiagFirmware(const AdapterParts& parts, const DdbTable* table);
    bool Handle(const Request& request, Reply& reply) override;
    void Reset() override;

    bool beaconOn() const { return beacon_; }
    const EventLog& log() const { return log_; }
    const CoreDumpImage& coreDump() const { return dump_; }
    std::uint32_t miniDumpWord(unsigned i) const { return miniDumpConfig_[i & 1]; }

private:
    bool Passthru(const Request& request, Reply& reply);
    bool MailboxSet(const Request& request, const PassthruRecord& record, Reply& reply);
    std::optional<nlohmann::json> ForcedFailure(const Request& request, std::uint32_t command);
    bool Query(const Request& request, Reply& reply);
    void Ping(const Request& request, Reply& reply);
    void DiagTest(const Request& request, Reply& reply);
    void CoreDumpBlock(const Request& request, Reply& reply);
    // 0 when the frames came back whole; else the loopback failure code.
    std::uint32_t RunLoopback(std::uint32_t type);
    std::uint32_t Seconds() const;
    std::vector<std::uint8_t> NodeRecord() const;
    std::vector<std::uint8_t> DiscPortalRecord(std::uint32_t tid) const;
    std::vector<std::uint8_t> DiscNodeRecord(std::uint32_t tid) const;
    void Capture();

    const AdapterConfig& config_;
    DataAreas& areas_;
    PortStatistics& stats_;
    FaultInjector* faults_;
    FlashArray* flash_;
    const DdbTable* table_;
    std::uint32_t modelCode_;
    EventLog log_;
    std::chrono::steady_clock::time_point started_;
    std::uint32_t secondsBefore_;  // how long the firmware ran before started_
    bool beacon_ = false;
    CoreDumpImage dump_;
    std::uint32_t miniDumpConfig_[2] = {1, 3};
    std::optional<std::vector<std::uint8_t>> reply_;
};

}  // namespace hxsim::fw
