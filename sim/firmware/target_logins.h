// The real iSCSI sessions of a port's target entries. An entry stored active
// (written by the library, or loaded from flash at a start or reset) logs in
// to its address and TargetPort with the adapter's iSCSI name as initiator
// name; the State it then reads:
//
//   1           disabled entry: assigned, no session
//   2           discovery entry logged in (a discovery session)
//   3           login in progress and never finishing (fault "login-stall")
//   4           normal entry logged in (a session with the target)
//   6           normal entry whose login failed (unreachable, refused, timed
//               out); no session. Written again, it tries again.
//   0x20000080  discovery entry whose login failed, as above
//
// CHAP: an entry with CHAP on (Ddb008 bit 0x0080) logs in with the name and
// secret of the port's CHAP table entry at its CHAPIndex (FW 0x1C2), as the
// library's CHAP exports wrote it: the target authenticates the adapter.
// The login does not start (failed, nothing sent) when that CHAP entry is
// not in use (cookie 0x4092 at 0x16A), has no name, or has a secret that is
// empty, longer than 100 bytes or holds a zero byte, or when the entry asks
// for mutual CHAP (bit 0x0010): the firmware keeps no target credentials to
// check the target with, and it never logs in to a target left unchecked.
//
// A logout, freeing the entry, writing it again or an adapter reset closes
// its session (an iSCSI logout, then the connection is closed).
//
// The port's counters (port_statistics.h) count logins, failed logins,
// logouts and sessions that broke; the relays count the SCSI commands and
// the text PDUs they carry.
//
// Each of these raises a driver event on the port (event_queue.h): session
// logged in {tid}, logged out {tid, reason} when a session closes (its entry
// logged out, freed, written again or disabled: by request; an adapter
// reset: by reset), failed {tid, reason} when a login fails (unreachable,
// refused by the target) or a session breaks. A stalled login raises
// nothing (it has not ended), and with "sessions": "assumed" nothing is
// raised since no session exists.
//
// Port settings:
//   "sessions": "network" (default) or "assumed": every active entry counts
//               as logged in and nothing goes to the network (for tests of
//               the target database that need no target)
//   "loginTimeoutMs" (default 5000), "commandTimeoutMs" (default 10000)
//
// Device fault action "login-stall", args "tid": that entry's next login
// never finishes (State 3, nothing sent).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/driver/device.h"
#include "sim/firmware/iscsi_session.h"
#include "sim/firmware/target_network.h"

namespace hxsim {
class FaultInjector;
}

namespace hxsim::fw {

class EventQueue;
class PortStatistics;

inline constexpr const char* kActionLoginStall = "login-stall";

namespace ddb {
inline constexpr std::uint32_t kStateLoginStalled = 3;
inline constexpr std::uint32_t kStateLoginFailed = 6;
inline constexpr std::uint32_t kStateDiscoveryFailed = 0x20000080;
inline constexpr std::size_t kTargetAddrOffset = 0x030;
inline constexpr std::size_t kTargetNameOffset = 0x0C0;
inline constexpr std::size_t kTargetNameSize = 224;
inline constexpr std::size_t kDdb008Offset = 0x008;
inline constexpr std::uint16_t kDdb008Chap = 0x0080;
inline constexpr std::uint16_t kDdb008ChapMutual = 0x0010;
inline constexpr std::size_t kChapIndexOffset = 0x1C2;
}  // namespace ddb

// The port's CHAP table entry at an index (364 bytes), nullopt when there is
// none.
using ChapEntryReader = std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t index)>;

struct SessionSettings {
    bool network = true;
    std::chrono::milliseconds loginTimeout{5000};
    std::chrono::milliseconds commandTimeout{10000};
    NetworkMap map;
};

// The port's settings and the configuration's "network" object; false with a
// message for a malformed value.
bool ParseSessionSettings(const nlohmann::json& port, const nlohmann::json& network, SessionSettings& settings,
                          std::string& error);

class TargetLogins {
public:
    // initiatorName gives the adapter's iSCSI name when a login starts,
    // chapEntry the CHAP table's entries; events and statistics (either may
    // be null) receive the session events and counts.
    TargetLogins(const SessionSettings& settings, FaultInjector* faults, EventQueue* events,
                 PortStatistics* statistics, std::function<std::string()> initiatorName, ChapEntryReader chapEntry)
        : settings_(settings),
          faults_(faults),
          events_(events),
          statistics_(statistics),
          initiatorName_(std::move(initiatorName)),
          chapEntry_(std::move(chapEntry)) {}

    // The entry tid was stored with these 464 bytes: any old session is
    // closed and the new one made. Returns the State the entry reads.
    // request is the request that stored it (null at a start or reset).
    std::uint32_t Start(const Request* request, std::uint32_t tid, std::span<const std::uint8_t> entry);
    // Ends the session of tid, if it has one; reason is the P2 of the
    // logged-out event (kLogoutBy...).
    void Close(std::uint32_t tid, std::uint32_t reason);
    void CloseAll(std::uint32_t reason);
    // The session of tid broke (a command or an exchange found it dead): it
    // is dropped and reported failed.
    void Broken(std::uint32_t tid);

    // The logged-in session of an entry, or nullptr.
    IscsiSession* Find(std::uint32_t tid);
    const SessionSettings& settings() const { return settings_; }
    // The port's counters, or nullptr.
    PortStatistics* statistics() const { return statistics_; }

private:
    // Raises a session event and counts it in the port's counters.
    void Report(std::uint32_t code, std::uint32_t tid, std::uint32_t reason = 0);
    // Logs in to the entry's target; the State it then reads.
    std::uint32_t Login(const Request* request, std::uint32_t tid, std::span<const std::uint8_t> entry, bool discovery);
    // The credentials the entry logs in with: false when its CHAP settings
    // cannot be used; chap stays empty for an entry without CHAP.
    bool Credentials(std::span<const std::uint8_t> entry, std::optional<ChapCredentials>& chap) const;

    SessionSettings settings_;
    FaultInjector* faults_;
    EventQueue* events_;
    PortStatistics* statistics_;
    std::function<std::string()> initiatorName_;
    ChapEntryReader chapEntry_;
    std::map<std::uint32_t, std::unique_ptr<IscsiSession>> sessions_;
};

}  // namespace hxsim::fw
