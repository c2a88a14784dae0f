// The firmware's side of the adapter's network configuration: the running
// initialize-firmware block (also served as the address control block), its
// flash copy, the defaults record, the restore of factory defaults, the
// disable of the ACB and the address-state queries.
//
// The running block is the "initFW RAM" data area and the saved block the
// "initFW flash" area, so the data passthru and the ACB requests see the same
// bytes. A fresh adapter's flash copy is the factory block; at every start
// and adapter reset the running block is loaded from the flash copy, as the
// firmware does at boot. A restore changes only what is saved in flash; the
// running block and target table follow at the next start or reset.
//
// Requests:
//   EXT_CC_GET_DATA  5  defaults record (576 bytes)
//   EXT_CC_GET_DATA  9  running block (768 bytes); refused (Status 12) by
//                       adapters older than model 0x6122
//   EXT_CC_SET_DATA  6  running block replaced by the request's 768 bytes; the
//                       firmware sets the address states from the addresses
//   EXT_CC_DISABLE_ACB  the addresses are taken down (states "unconfigured")
//                       until the next ACB write
//   INT_CC_RESTORE_FACTORY_DEFAULTS  32-byte block: word 0 selects what is
//                       restored: 0x02 the flash block, 0x04 the flash target
//                       entries where they live (ddb_flash_table.h), 0x20 the
//                       CHAP table (other bits are accepted and do nothing)
//   EXT_CC_QUERY 9   address states (instance in Param, 0..3)
//   EXT_CC_QUERY 10  current address (instance in Instance, 0..3)
#pragma once

#include <cstdint>
#include <vector>

#include "sim/firmware/adapter_extension.h"

namespace hxsim::fw {

inline constexpr std::size_t kIpStateRecordSize = 32;

// What word 0 of the restore block selects.
inline constexpr std::uint32_t kRestoreIfcb = 0x02;
inline constexpr std::uint32_t kRestoreFlashDdbs = 0x04;
inline constexpr std::uint32_t kRestoreChap = 0x20;

class IfcbFirmware : public AdapterExtension {
public:
    explicit IfcbFirmware(const AdapterParts& parts);
    bool Handle(const Request& request, Reply& reply) override;
    void Reset() override { LoadRunning(); }

    // IP-state record: u32 instance, the four address states (IPv4, link-local,
    // routable 0, routable 1), the IPv4 address, the link-local address.
    std::vector<std::uint8_t> IpStateRecord(std::uint32_t instance) const;
    // Current-address record: 16 address bytes, u16 type (0 IPv4, 1 IPv6),
    // u8 state. Instance 0 is the IPv4 address, 1..3 the IPv6 addresses.
    std::vector<std::uint8_t> CurrentIpRecord(std::uint32_t instance) const;

private:
    // The running block from the flash copy, address states set from its
    // addresses.
    void LoadRunning();
    std::vector<std::uint8_t> Running() const;
    bool Restore(const Request& request, Reply& reply);
    // One address-changed event per address (IPv4, link-local, routable 0
    // and 1) whose bytes or state differ between the two running blocks.
    void RaiseAddressChanges(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after);

    const AdapterConfig& config_;
    DataAreas& areas_;
    FlashArray* flash_;
    EventQueue* events_;
};

}  // namespace hxsim::fw
