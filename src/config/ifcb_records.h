// The firmware's initialize-firmware block (IFCB), its defaults record and
// option-word block, the restore-defaults request, and the translations
// between them and the API records of hxm_config.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hxm/hxm.h"

namespace hxm {

// ---- The IFCB (768 bytes, also the layout of an ACB) -------------------------

inline constexpr std::size_t kIfcbSize = 768;

inline constexpr std::size_t kIfcbVersion = 0x000;
inline constexpr std::size_t kIfcbOptions032 = 0x032;  // ZeroAddressAllowed
inline constexpr std::size_t kIfcbOptions034 = 0x034;  // BootDhcpBits
inline constexpr std::size_t kIfcbIPv4AddressState = 0x056;
inline constexpr std::size_t kIfcbIPAddress = 0x050;
inline constexpr std::size_t kIfcbName = 0x100;
inline constexpr std::size_t kIfcbNameSize = 224;
inline constexpr std::size_t kIfcbExtSignature = 0x200;
inline constexpr std::size_t kIfcbOptions206 = 0x206;  // SkipAddressCheck
inline constexpr std::size_t kIfcbIfcb226 = 0x226;

inline constexpr std::uint32_t kIfcbExtSignatureValue = 0x11BEAD5A;

// ---- API record offsets the code reaches by byte ----------------------------

inline constexpr std::size_t kInitFwSize = sizeof(ISCSI_INIT_FW);
inline constexpr std::size_t kAcbSize = sizeof(ISCSI_ACB);
inline constexpr std::size_t kApiNameSize = 256;

// Where the address check and the boot DHCP merge find their fields in each
// API record.
struct ApiRecordPlaces {
    std::size_t ipAddress;  // ISCSIIPADDR of the adapter's address
    std::size_t options032; // ZeroAddressAllowed word
    std::size_t options034; // BootDhcpBits word
    std::size_t options206; // SkipAddressCheck word
};
inline constexpr ApiRecordPlaces kInitFwPlaces{offsetof(ISCSI_INIT_FW, IPAddress), 0x2BC, 0x2C0, 0x2C2};
inline constexpr ApiRecordPlaces kAcbPlaces{offsetof(ISCSI_ACB, IPAddress), offsetof(ISCSI_ACB, Ifcb032),
                                            offsetof(ISCSI_ACB, Ifcb034), offsetof(ISCSI_ACB, Ifcb206)};
static_assert(offsetof(ISCSI_INIT_FW, ParamSet) + offsetof(PARAM_SET, Param0D) == 0x2BC);
static_assert(offsetof(ISCSI_INIT_FW, ParamSet) + offsetof(PARAM_SET, Param11) == 0x2C0);
static_assert(offsetof(ISCSI_INIT_FW, ParamSet) + offsetof(PARAM_SET, Param13) == 0x2C2);

// ---- Firmware option-word block (FW_PARAM_SET, 64 bytes) ----------------------

inline constexpr std::size_t kFwParamSetSize = 64;

// PARAM_SET from its firmware form: only the members both forms carry are
// written.
void ParamSetFromFw(const std::uint8_t* fw, PARAM_SET* api);
// The firmware form from a PARAM_SET: only the members both forms carry are
// written; the other bytes of fw keep their values.
void ParamSetToFw(const PARAM_SET* api, std::uint8_t* fw);

// ---- Firmware defaults (IFCB_DEFAULTS, 576 bytes) ---------------------------

inline constexpr std::size_t kIfcbDefaultsSize = 576;
inline constexpr std::size_t kDefaultsName = 0x0FC;
inline constexpr std::size_t kDefaultsParamSet = 0x1FC;

// Merges a defaults record into the caller's record; members the defaults do
// not carry are left as they were.
void DefaultsToInitFw(const std::uint8_t* defaults, ISCSI_INIT_FW* fw);

// ---- Restore-defaults request (32 bytes) ------------------------------------

inline constexpr std::size_t kRestoreBlockSize = 32;

// ---- Model groups -----------------------------------------------------------

// Adapters that carry the IPv6 part of the IFCB: model 0x6132 and later.
bool IsExtendedAdapter(HX_UINT32 model);
// Whether the address check may be skipped by SkipAddressCheck.
bool AddressCheckCanBeSkipped(HX_UINT32 model);

// ---- Translations -----------------------------------------------------------

// toHXM non-zero: IFCB into the API record; zero: API record onto the IFCB
// (which must hold what was just read, so that the bytes the API does not
// carry pass through). Always 0.
HX_UINT32 translatePassthruInitFW(HX_UINT32 handle, HX_UINT32 toHXM, ISCSI_INIT_FW* fw, std::uint8_t* ifcb);
HX_UINT32 translatePassthruACB(HX_UINT32 handle, HX_UINT32 toHXM, ISCSI_ACB* acb, std::uint8_t* ifcb);

// Replaces the BootDhcpBits of the word at `at` in record by those of flash.
void MergeBootDhcpBits(void* record, std::size_t at, std::uint16_t flash);

// ---- Address check before a save --------------------------------------------

// 0, or HX_STATUS_INVALID_INITFW. May set an all-zero address to all ones in
// the caller's record (ZeroAddressAllowed).
HX_UINT32 CheckRecordAddress(HX_UINT32 handle, void* record, const ApiRecordPlaces& places);

// ---- The flash copy of the IFCB ---------------------------------------------

// The setters work on the flash copy in a buffer of one passthru record.
inline constexpr std::size_t kIfcbWorkBufferSize = 16400;
// What a setter returns when it cannot read the flash copy (the number 1,
// which callers of these setters have always been given).
inline constexpr HX_UINT32 kFlashIfcbReadFailed = 1;

// Reads the 768-byte flash copy with the given passthru options.
HX_UINT32 ReadFlashIfcb(HX_UINT32 device, HX_UINT32 options, std::uint8_t* ifcb);
// Writes the flash copy (options 2).
HX_UINT32 WriteFlashIfcb(HX_UINT32 device, const std::uint8_t* ifcb);

}  // namespace hxm
