// Translation between the firmware's target entry (FW_DDB) and the API's
// DDB_ENTRY, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "config/ddb_record.h"

namespace hxm {

// How a field moves.
enum class DdbRule : std::uint8_t {
    Copy,      // both directions, always
    Variant,   // as Copy, to or from the IPv4 or the IPv6 place of the API record
    Full,      // both directions, left out when the skip flag is set
    Reversed,  // Full, the bytes in reverse order
    Widen,     // firmware to API only: a u16 zero-extended into a u32
    Address,   // Full: the target address, 16 bytes and the type word
    Name,      // Full: the target name, terminated at API 0x192 on the way in
    V6Address, // always: 16 bytes, firmware to API sets the type to 1
};

struct DdbField {
    std::uint16_t fw;      // FW_DDB offset
    std::uint16_t api;     // DDB_ENTRY offset (the IPv4 place of a Variant)
    std::uint16_t apiV6;   // DDB_ENTRY offset of the IPv6 place of a Variant
    std::uint16_t width;   // bytes in the firmware entry
    DdbRule rule;
};

// Every field the translation carries, in firmware order.
std::span<const DdbField> DdbFieldTable();

// Move the carried fields between a firmware entry (at least 464 bytes) and
// an API record; other bytes of the destination are left as they are. With
// skip set, the target address, name and the 0x020, 0x040 and 0x060 blocks
// stay as the destination holds them. The IPv6 places are used when ipv6Capable
// and DDB_IPV6 is set in the Options of the source. The CHAP index moves
// unchanged.
void DdbFirmwareToApi(bool ipv6Capable, const std::uint8_t* fw, DDB_ENTRY* api, bool skip);
void DdbApiToFirmware(bool ipv6Capable, const DDB_ENTRY* api, std::uint8_t* fw, bool skip);

// Copies the fields the translation carries from one API record to another,
// with the same variant rule (Options of src) and skip flag.
void CopyCarriedDdbFields(bool ipv6Capable, const DDB_ENTRY* src, DDB_ENTRY* dst, bool skip);

// True when the entry uses the IPv6 places.
bool UsesIpv6Places(bool ipv6Capable, HX_UINT16 options);

}  // namespace hxm
