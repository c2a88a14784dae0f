/*
 * Moves fields between the firmware block and the two API records by walking one constant table,
 * so that both directions use the same offsets. MoveFields picks the rows that belong to a pass
 * and finds their place in the record; MoveOne then converts the bytes by the row's rule. The
 * table is checked at compile time against the sizes of all three layouts, and no bounds are
 * tested at run time. A skipped row leaves its destination as it was, which lets a caller lay a
 * record over a block it has just read.
 */
#include "config/ifcb_field_map.h"

#include <array>
#include <cstring>

#include "config/ifcb_records.h"
#include "ground/le.h"

namespace hxm {
namespace {

constexpr FieldRule C = FieldRule::Copy;
constexpr FieldRule A = FieldRule::AddressSlot;
constexpr FieldRule B = FieldRule::BigEndian16;
constexpr std::int16_t N = kNotCarried;
constexpr std::uint8_t X = kFieldExt;

// Offsets are hexadecimal; widths are decimal and count IFCB bytes. The IPAddress row moves 4
// bytes between 0x050 and the slot at 0x00F, yet the next slot starts at 0x023, 20 bytes on,
// because a slot keeps its full size whatever the address width.
constexpr std::array kMap = {
    //       IFCB  width INIT_FW  ACB  rule flags
    IfcbField{0x000, 1, 0x001, N, C, 0},      // Version
    IfcbField{0x002, 2, 0x003, N, C, 0},
    IfcbField{0x004, 2, 0x2B1, N, C, 0},
    IfcbField{0x006, 1, 0x307, N, C, 0},
    IfcbField{0x008, 2, 0x301, N, C, 0},
    IfcbField{0x00A, 2, 0x005, N, C, 0},
    IfcbField{0x010, 2, 0x007, N, C, 0},
    IfcbField{0x030, 2, 0x2BA, 0x15F, C, 0},
    IfcbField{0x032, 2, 0x2BC, 0x161, C, 0},  // ZeroAddressAllowed
    IfcbField{0x034, 2, 0x2C0, 0x165, C, 0},  // BootDhcpBits
    IfcbField{0x036, 2, 0x2C4, 0x169, C, 0},
    IfcbField{0x038, 1, 0x2F8, 0x177, C, 0},
    IfcbField{0x039, 1, 0x2F9, 0x178, C, 0},
    IfcbField{0x03A, 1, 0x002, N, C, 0},
    IfcbField{0x03C, 2, 0x2D6, 0x175, C, 0},
    IfcbField{0x03E, 2, 0x2C6, 0x16B, C, 0},
    IfcbField{0x040, 2, 0x2C8, N, C, 0},
    IfcbField{0x042, 2, 0x2CA, N, C, 0},
    IfcbField{0x044, 2, 0x2CC, 0x16D, C, 0},
    IfcbField{0x046, 2, 0x2CE, N, C, 0},
    IfcbField{0x048, 2, 0x2D0, 0x16F, C, 0},
    IfcbField{0x04A, 2, 0x2D4, 0x173, C, 0},
    IfcbField{0x050, 4, 0x00F, 0x003, A, 0},  // IPAddress
    IfcbField{0x054, 2, 0x303, 0x17E, B, 0},
    IfcbField{0x056, 1, 0x30C, 0x185, C, kFieldAcbServed},  // IPv4AddressState
    IfcbField{0x060, 4, 0x023, 0x017, A, 0},  // SubnetMask
    IfcbField{0x070, 4, 0x037, 0x02B, A, 0},
    IfcbField{0x090, 32, 0x18F, 0x03F, C, 0},
    IfcbField{0x0C8, 1, 0x319, 0x186, C, 0},
    IfcbField{0x0C9, 1, 0x308, 0x182, C, 0},
    IfcbField{0x0E0, 4, 0x31A, 0x187, A, X | kFieldToApiOnly},
    IfcbField{0x100, 224, 0x1AF, 0x05F, C, 0},  // iSCSIName
    IfcbField{0x204, 2, 0x2D2, 0x171, C, X},
    IfcbField{0x206, 2, 0x2C2, 0x167, C, X},  // SkipAddressCheck
    IfcbField{0x208, 2, 0x00D, 0x001, C, X},
    IfcbField{0x20A, 2, 0x2BE, 0x163, C, X},
    IfcbField{0x20C, 1, 0x309, 0x183, C, X},
    IfcbField{0x20D, 3, 0x2FD, 0x17B, C, X},
    IfcbField{0x210, 16, 0x356, 0x1C3, A, X},
    IfcbField{0x220, 2, 0x305, 0x180, B, X},
    IfcbField{0x222, 1, 0x36A, 0x1D7, C, X},  // IPv6LinkLocalState
    IfcbField{0x223, 1, 0x36B, 0x1D8, C, X},  // IPv6Routable0State
    IfcbField{0x224, 1, 0x36C, 0x1D9, C, X},  // IPv6Routable1State
    IfcbField{0x225, 1, 0x36D, 0x1DA, C, X},
    IfcbField{0x226, 1, 0x2FA, 0x179, C, X},
    IfcbField{0x227, 1, 0x36E, 0x1DB, C, X},
    IfcbField{0x228, 4, 0x36F, 0x1DC, C, X},
    IfcbField{0x22C, 4, 0x373, 0x1E0, C, X},
    IfcbField{0x230, 16, 0x32E, 0x19B, A, X},
    IfcbField{0x240, 16, 0x342, 0x1AF, A, X},
    IfcbField{0x250, 4, 0x377, 0x1E4, C, X},
    IfcbField{0x254, 4, 0x37B, 0x1E8, C, X},
    IfcbField{0x258, 4, 0x37F, 0x1EC, C, X},
    IfcbField{0x25C, 1, 0x383, 0x1F0, C, X},
    IfcbField{0x25D, 1, 0x384, 0x1F1, C, X},
    IfcbField{0x260, 16, 0x385, 0x1F2, A, X | kFieldToApiOnly},
    IfcbField{0x270, 4, 0x399, 0x206, C, X},
};

// Every row must lie inside the IFCB and inside the records that carry it.
constexpr bool RowsFit() {
    for (const IfcbField& f : kMap) {
        if (f.ifcb + f.width > kIfcbSize) return false;
        // An address row occupies a whole ISCSIIPADDR in the record, so checking its width alone
        // would miss an overrun: the 16-byte row at 0x385 runs up to 0x399, where the next row
        // starts.
        const std::size_t apiWidth = f.rule == FieldRule::AddressSlot ? sizeof(ISCSIIPADDR) : f.width;
        if (f.initFw != N && f.initFw + apiWidth > kInitFwSize) return false;
        if (f.acb != N && f.acb + apiWidth > kAcbSize) return false;
        // MoveOne derives the address type from the width, so other widths would have no meaning.
        if (f.rule == FieldRule::AddressSlot && f.width != 4 && f.width != 16) return false;
        if (f.rule == FieldRule::BigEndian16 && f.width != 2) return false;
    }
    return true;
}
static_assert(RowsFit());

// api points at the field itself, ifcb at the start of the block.
void MoveOne(const IfcbField& f, bool toApi, std::uint8_t* api, std::uint8_t* ifcb) {
    std::uint8_t* fw = ifcb + f.ifcb;
    switch (f.rule) {
        case FieldRule::Copy:
            if (toApi)
                std::memcpy(api, fw, f.width);
            else
                std::memcpy(fw, api, f.width);
            break;
        case FieldRule::AddressSlot:
            // To the API the type follows the slot's width and the address
            // bytes beyond it are left alone; to the IFCB the type is ignored.
            if (toApi) {
                StoreLe16(api, offsetof(ISCSIIPADDR, Type),
                          f.width >= 16 ? HX_IPADDR_TYPE_IPV6 : HX_IPADDR_TYPE_IPV4);
                std::memcpy(api, fw, f.width);
            } else {
                std::memcpy(fw, api, f.width);
            }
            break;
        // For the value 0x1234 the block holds the bytes 12 34 and the record 34 12.
        case FieldRule::BigEndian16:
            if (toApi)
                StoreLe16(api, 0, LoadBe16(fw));
            else
                StoreBe16(fw, 0, LoadLe16(api));
            break;
    }
}

}  // namespace

std::span<const IfcbField> IfcbFieldMap() { return kMap; }

void MoveFields(const FieldPass& pass, std::uint8_t* record, std::uint8_t* ifcb) {
    for (const IfcbField& f : kMap) {
        // A pass takes either the extended rows or the others, so an extended adapter needs two
        // calls.
        if (((f.flags & kFieldExt) != 0) != pass.ext) continue;
        if ((f.flags & kFieldToApiOnly) != 0 && !pass.toApi) continue;
        const std::int16_t at = pass.record == ApiRecord::InitFw ? f.initFw : f.acb;
        if (at == kNotCarried) continue;
        // Affects the ACB alone; for ISCSI_INIT_FW the row at 0x056 moves whatever acbServed says.
        if (pass.record == ApiRecord::Acb && (f.flags & kFieldAcbServed) != 0 && !pass.acbServed) continue;
        MoveOne(f, pass.toApi, record + at, ifcb);
    }
}

}  // namespace hxm
