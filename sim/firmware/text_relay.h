// The firmware's iSCSI passthru of data type 0x8D: the library's Send
// Targets exchange, relayed PDU by PDU over the discovery session of a
// target entry.
//
//   set, 64 bytes, u32 0 = 0x8D000000 and u32 20 = the probe marker: the
//       version probe; accepted (Status 0), or Status 6 when the port's
//       setting "textPassthru" is false
//   set, u32 0 = 0x8D000000, u32 8 = 1: a passthru block; u32 16 = the PDU's
//       length, the IOCB at 64 (byte 0 = 0x52, u16 8 = the entry's target
//       ID), the PDU at 128. The PDU goes to the target with the session's
//       sequence numbers; the target's answer is kept. The completion that
//       the next mailbox get (type 0x83) returns: 0x4000 with register 1 = 1
//       and register 4 = the answer's length (48-byte header and exactly
//       DataSegmentLength data bytes); 0x4005 with register 1 = 2 when the
//       entry has no discovery session, 3 for a malformed block, 4 when the
//       target did not answer (the session is then closed and the entry
//       reads State 0x20000080)
//   get: the kept answer, cut or zero-padded to DataLen
//
// Device fault action "text-reply" (taken by a passthru block; args narrow
// nothing): the target is not asked and the answer is made from its args:
//   "strings": texts, each followed by a zero byte; or "hex": the data bytes
//   "continue": true sets the C bit (and clears F) with target transfer tag
//       0x00001234
//   "length": register 4 as given (the answer is still what it is)
//   "completion": the completion word (0x1000: never completes)
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/driver/device.h"
#include "sim/firmware/passthru_record.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/target_logins.h"

namespace hxsim {
class FaultInjector;
}

namespace hxsim::fw {

inline constexpr const char* kActionTextReply = "text-reply";
inline constexpr std::uint32_t kTextProbeMarker = 0x54585431;  // "1TXT"

class TextRelay {
public:
    TextRelay(TargetLogins& logins, DdbTable& table, FaultInjector* faults, bool supported)
        : logins_(logins), table_(table), faults_(faults), supported_(supported) {}

    // A set of type 0x8D. false when it is not a block of ours (the adapter's
    // own 0x8D mailbox answers it). mailboxReply receives the completion.
    bool Set(const Request& request, const PassthruRecord& record, Reply& reply,
             std::optional<std::vector<std::uint8_t>>& mailboxReply);
    // A get of type 0x8D; false when no answer is kept.
    bool Get(const Request& request, const PassthruRecord& record, Reply& reply);
    void Forget() { answer_.reset(); }

private:
    TargetLogins& logins_;
    DdbTable& table_;
    FaultInjector* faults_;
    bool supported_;
    std::optional<std::vector<std::uint8_t>> answer_;
};

}  // namespace hxsim::fw
