// The boot DHCP options kept in the flash copy of the initialize-firmware
// block: vendor identifier, alternate client identifier and two flag groups.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "config/boot_params.h"
#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"

using namespace hxm;

// Moves the boot DHCP settings between the caller's fixed-layout record and the 768-byte block
// held in flash. Both exports start from a full read of that block: the getter clears the record
// and has TranslateBootDhcp fill it, while the setter lets TranslateBootDhcp overlay the record on
// the block and then writes the block back whole. Settings outside these options therefore survive
// a set. The asserts pin the record's layout, which callers share across the library boundary.
static_assert(sizeof(BOOTCODE_DHCP) == 60);
static_assert(offsetof(BOOTCODE_DHCP, AltClientId) == 16);
static_assert(offsetof(BOOTCODE_DHCP, VendorIdLen) == 32);
static_assert(offsetof(BOOTCODE_DHCP, VendorIdFlags) == 33);
static_assert(offsetof(BOOTCODE_DHCP, AltClientIdLen) == 35);
static_assert(offsetof(BOOTCODE_DHCP, DhcpFlags) == 36);

namespace {

constexpr std::size_t kIfcbSize = 768;
constexpr std::size_t kWord034 = 0x034;
constexpr std::size_t kVendorIdLen = 0x0D4;
constexpr std::size_t kVendorId = 0x0D5;
constexpr std::size_t kClientIdLen = 0x0F4;
constexpr std::size_t kClientIdType = 0x0F5;
constexpr std::size_t kClientId = 0x0F6;
constexpr std::size_t kExtSignature = 0x200;
constexpr HX_UINT32 kSignature = 0x11BEAD5A;
// The three masks apply to one 16-bit word at 0x034 and do not overlap, so each group can be
// replaced without touching the others.
constexpr HX_UINT16 kVendorFlags = 0x0700;
constexpr HX_UINT16 kAltClientPresent = 0x0800;
constexpr HX_UINT16 kDhcpFlags = 0x00C0;
constexpr std::uint8_t kMaxVendorId = 11;
constexpr std::uint8_t kMaxClientIdLen = 11;  // type byte and 10 identifier bytes
constexpr std::uint8_t kMaxClientId = 10;
constexpr std::size_t kPassthruBuffer = 16400;

}  // namespace

namespace hxm {

// Neither pointer is checked here. When writing, ifcb must span at least 0x204 bytes, because the
// signature is stored at 0x200.
void TranslateBootDhcp(bool toRecord, BOOTCODE_DHCP* r, std::uint8_t* ifcb) {
    std::uint16_t w = LoadLe16(ifcb, kWord034);
    if (toRecord) {
        r->VendorIdFlags = w & kVendorFlags;
        r->DhcpFlags = w & kDhcpFlags;
        // The length byte comes from flash and may exceed the limit, so it is cut before it drives
        // the copy: a stored 200 becomes 11, and the terminator then lands at index 11.
        ifcb[kVendorIdLen] = std::min(ifcb[kVendorIdLen], kMaxVendorId);
        r->VendorIdLen = ifcb[kVendorIdLen];
        std::memcpy(r->VendorId, ifcb + kVendorId, r->VendorIdLen);
        r->VendorId[r->VendorIdLen] = 0;
        // With this bit clear the client fields of the record are left as they were, which is why
        // the getter zeroes the record first.
        if ((w & kAltClientPresent) != 0) {
            if (ifcb[kClientIdLen] == 0) {
                r->AltClientIdLen = 0;
                r->AltClientId[0] = 0;
            } else {
                ifcb[kClientIdLen] = std::min(ifcb[kClientIdLen], kMaxClientIdLen);
                // The stored length counts the type byte, so 11 here yields 10 identifier bytes.
                // Zero is handled separately above because 0 - 1 would wrap to 255.
                r->AltClientIdLen = static_cast<HX_UINT8>(ifcb[kClientIdLen] - 1);
                std::memcpy(r->AltClientId, ifcb + kClientId, r->AltClientIdLen);
                r->AltClientId[r->AltClientIdLen] = 0;
            }
        }
        return;
    }
    // Only the record's own bits reach the option word; the rest of it stays.
    if (r->VendorIdLen != 0) {
        // For example, a word of 0x0FC0 with record flags 0x0200 becomes 0x0AC0: the vendor bits
        // are replaced and the others kept.
        w = static_cast<std::uint16_t>((w & ~kVendorFlags) | (r->VendorIdFlags & kVendorFlags));
        const std::uint8_t n = std::min(r->VendorIdLen, kMaxVendorId);
        ifcb[kVendorIdLen] = n;
        std::memcpy(ifcb + kVendorId, r->VendorId, n);
    } else {
        w = static_cast<std::uint16_t>(w & ~kVendorFlags);
        ifcb[kVendorIdLen] = 0;
        ifcb[kVendorId] = 0;
    }
    if (r->AltClientIdLen != 0) {
        w = static_cast<std::uint16_t>(w | kAltClientPresent);
        ifcb[kClientIdType] = 0;
        const std::uint8_t n = std::min(r->AltClientIdLen, kMaxClientId);
        // Adds the type byte back, so the getter's subtraction returns the same n.
        ifcb[kClientIdLen] = static_cast<std::uint8_t>(n + 1);
        std::memcpy(ifcb + kClientId, r->AltClientId, n);
    } else {
        w = static_cast<std::uint16_t>(w & ~kAltClientPresent);
        ifcb[kClientIdType] = 1;
        ifcb[kClientIdLen] = 0;
    }
    w = static_cast<std::uint16_t>((w & ~kDhcpFlags) | (r->DhcpFlags & kDhcpFlags));
    StoreLe16(ifcb, kWord034, w);
    StoreLe32(ifcb, kExtSignature, kSignature);
}

}  // namespace hxm

HXM_API HX_UINT32 HXM_CALL HXGetBootcodeDhcp(HX_UINT32 handle, BOOTCODE_DHCP* dhcp) {
    HX_EXPORT_FRAME(f, "HXGetBootcodeDhcp", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (dhcp == nullptr) {
        f.Trace(HX_TRACE_WARNING, "Enter: HXGetBootcodeDhcpn\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t ifcb[kIfcbSize] = {};
    if (const HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_INITFW_FLASH, kIfcbSize, 0, 0, ifcb); rc != 0) {
        f.Trace(HX_TRACE_FAILURE, "HXGetBootcodeDhcp: get passthru failed.\n");
        return f.Leave(rc);
    }
    // Cleared after the read, so a failed read leaves the caller's record untouched.
    std::memset(dhcp, 0, sizeof *dhcp);
    TranslateBootDhcp(true, dhcp, ifcb);
    return f.Exit(0, "Exit: HXGetBootcodeDhcp\n");
}

HXM_API HX_UINT32 HXM_CALL HXSetBootcodeDhcp(HX_UINT32 handle, BOOTCODE_DHCP* dhcp) {
    HX_EXPORT_FRAME(f, "HXSetBootcodeDhcp", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(dhcp, "dhcp")) return f.Exit(HX_STATUS_INVALID_PARAMETER);
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    if (f.Device()->hbaModel < HX_MODEL_6122) {
        f.Trace(HX_TRACE_WARNING, "HXSetBootcodeDhcp: 6110 model not allowed.\n");
        return f.Leave(HX_STATUS_NOT_SUPPORTED);
    }
    ScratchBuffer buffer(kPassthruBuffer);
    if (!buffer) return f.Leave(HX_STATUS_NO_MEMORY);
    // The current block is needed first because the translation changes a few fields and the write
    // sends all 768 bytes.
    if (GetDataPassthru(handle, HX_DATA_INITFW_FLASH, kIfcbSize, 0, 0, buffer.data()) != 0) {
        // The plain 1 of the initialize-firmware setter.
        f.Trace(HX_TRACE_FAILURE, "HXSetBootcodeDhcp: get passthru failed, ret = %x.\n", 1u);
        return f.Leave(1);
    }
    TranslateBootDhcp(false, dhcp, buffer.data());
    const HX_UINT32 status = SetDataPassthru(handle, HX_DATA_INITFW_FLASH, kIfcbSize, 2, 0, buffer.data());
    return f.Exit(status, "Exit: HXSetBootcodeDhcp: ret = %x\n", status);
}
