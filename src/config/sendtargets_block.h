// The records of a Send Targets exchange through the firmware's iSCSI
// passthru (data type 0x8D000000): the version probe, and the passthru block
// that carries one Text Request PDU to the discovery session of an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hxm/hxm.h"

namespace hxm {

inline constexpr HX_UINT32 kSendTargetsProbeMarker = 0x54585431;  // the firmware's marker
inline constexpr std::size_t kSendTargetsProbeSize = 64;
inline constexpr std::size_t kPassthruIocbOffset = 64;
inline constexpr std::size_t kPassthruPduOffset = 128;
inline constexpr std::size_t kIscsiHeaderSize = 48;
inline constexpr std::size_t kFirstBlockSize = 196;         // PDU of 64 bytes
inline constexpr std::size_t kContinuationBlockSize = 180;  // PDU of 48 bytes
inline constexpr HX_UINT8 kTextResponseContinue = 0x40;

// The version probe block.
std::vector<HX_UINT8> BuildSendTargetsProbe();

// The passthru block of one Text Request: the first ("SendTargets=All") or a
// continuation carrying the initiator and target transfer tags as the last
// response gave them (their 4 bytes as they stood in it).
std::vector<HX_UINT8> BuildTextRequestBlock(HX_UINT16 tid, bool continuation, const HX_UINT8 (&itt)[4],
                                            const HX_UINT8 (&ttt)[4]);

}  // namespace hxm
