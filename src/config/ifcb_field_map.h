// The field map between the IFCB and the two API records: one row per IFCB
// field, with its place in ISCSI_INIT_FW and in ISCSI_ACB and how it moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hxm {

enum class FieldRule : std::uint8_t {
    Copy,         // the bytes as they are (both sides little-endian)
    AddressSlot,  // IFCB address bytes <-> an ISCSIIPADDR (type set on the way to the API)
    BigEndian16,  // a big-endian IFCB word <-> a little-endian API word
};

// Row flags.
inline constexpr std::uint8_t kFieldExt = 0x01;         // only on extended adapters
inline constexpr std::uint8_t kFieldToApiOnly = 0x02;   // never written back to the IFCB
inline constexpr std::uint8_t kFieldAcbServed = 0x04;   // in ISCSI_ACB only while the firmware serves ACBs

inline constexpr std::int16_t kNotCarried = -1;

struct IfcbField {
    std::uint16_t ifcb;   // offset in the IFCB
    std::uint16_t width;  // bytes in the IFCB
    std::int16_t initFw;  // offset in ISCSI_INIT_FW, or kNotCarried
    std::int16_t acb;     // offset in ISCSI_ACB, or kNotCarried
    FieldRule rule;
    std::uint8_t flags;
};

std::span<const IfcbField> IfcbFieldMap();

enum class ApiRecord { InitFw, Acb };

struct FieldPass {
    ApiRecord record;
    bool toApi;       // IFCB into the API record
    bool ext;         // the pass over the extended fields (else the others)
    bool acbServed;   // the firmware serves ACBs (acbNotSupported is 0)
};

// Moves every field of the pass between record and ifcb.
void MoveFields(const FieldPass& pass, std::uint8_t* record, std::uint8_t* ifcb);

}  // namespace hxm
