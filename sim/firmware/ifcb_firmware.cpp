/*
 * Serves the requests that read, replace, disable or restore the adapter's network configuration.
 * The state lives in two data areas, a flash copy and a running RAM copy, and not in the object: a
 * handler reads the running block afresh, changes a local copy and writes that back. Handle
 * returns true once a request has been answered, refusals included, and false when the command or
 * subcode is not one of its own. Address events come from comparing the old block with the new
 * one, so they have to be raised before the RAM area is overwritten.
 */
#include "sim/firmware/ifcb_firmware.h"

#include <algorithm>
#include <cstring>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/ddb_flash_table.h"
#include "sim/firmware/ddb_table.h"
#include "sim/firmware/event_queue.h"
#include "sim/firmware/ifcb_image.h"

namespace hxsim::fw {
namespace {

// Lowest model code that gets the ACB requests. SimModelCode gives 0 for an unlisted
// first-generation model, which falls below this limit.
constexpr std::uint32_t kFirstAcbModel = 0x6122;
constexpr std::size_t kRestoreBlockSize = 32;
constexpr std::uint32_t kInstances = 4;

// True for an empty vector as well, since all_of holds over no elements.
bool IsZero(const std::vector<std::uint8_t>& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t v) { return v == 0; });
}

}  // namespace

// config_ and areas_ are references, so what they refer to must outlive this object. events_ may
// be null; address changes are then not reported.
IfcbFirmware::IfcbFirmware(const AdapterParts& parts)
    : config_(parts.config), areas_(parts.areas), flash_(parts.flash), events_(parts.events) {
    std::vector<std::uint8_t> flash;
    areas_.Read(area::kInitFwFlash, 0, kIfcbBlockSize, flash);
    // An all-zero flash area counts as never written and gets the factory block. This has to
    // precede LoadRunning, which copies flash to RAM. A single non-zero byte is enough for the
    // saved block to be kept.
    if (IsZero(flash)) areas_.Write(area::kInitFwFlash, 0, BuildFactoryIfcb(config_), 0);
    LoadRunning();
}

void IfcbFirmware::LoadRunning() {
    std::vector<std::uint8_t> running;
    areas_.Read(area::kInitFwFlash, 0, kIfcbBlockSize, running);
    UpdateAddressStates(running, CarriesIpv6(config_));
    areas_.Write(area::kInitFwRam, 0, running, 0);
}

std::vector<std::uint8_t> IfcbFirmware::Running() const {
    std::vector<std::uint8_t> block;
    areas_.Read(area::kInitFwRam, 0, kIfcbBlockSize, block);
    return block;
}

void IfcbFirmware::RaiseAddressChanges(const std::vector<std::uint8_t>& before,
                                       const std::vector<std::uint8_t>& after) {
    // The furthest byte read below is 0x24F, the end of the second routable address, so two
    // full-size blocks keep every access in range.
    if (events_ == nullptr || before.size() < kIfcbBlockSize || after.size() < kIfcbBlockSize) return;
    struct Address {
        std::size_t at, length, state;
    };
    // The position in this table is the instance number sent in the event, so the order must match
    // the slots in CurrentIpRecord.
    const Address addresses[] = {{ifcb::kIPAddress, 4, ifcb::kIPv4State},
                                 {ifcb::kLinkLocal, 16, ifcb::kLinkLocalState},
                                 {ifcb::kRoutable0, 16, ifcb::kRoutable0State},
                                 {ifcb::kRoutable1, 16, ifcb::kRoutable1State}};
    for (std::uint32_t instance = 0; instance < 4; ++instance) {
        const Address& a = addresses[instance];
        // The state is compared too, because a disable changes only the state byte and must still
        // be reported.
        const bool same = std::equal(before.begin() + a.at, before.begin() + a.at + a.length, after.begin() + a.at) &&
                          before[a.state] == after[a.state];
        if (same) continue;
        // The address as big-endian words, as it is written: 10.0.0.5 is P3 0x0A000005.
        std::uint32_t words[4] = {};
        // Byte i goes to word i / 4, highest byte first: byte 5 lands in words[1], shifted by 16.
        // An IPv4 address fills words[0] only and the other three stay 0.
        for (std::size_t i = 0; i < a.length; ++i) words[i / 4] |= std::uint32_t{after[a.at + i]} << (24 - 8 * (i % 4));
        events_->Raise(kEventAddressChanged, {instance, after[a.state], words[0], words[1], words[2], words[3]});
    }
}

bool IfcbFirmware::Handle(const Request& request, Reply& reply) {
    const bool acbModel = SimModelCode(config_) >= kFirstAcbModel;
    switch (request.command) {
        case EXT_CC_GET_DATA:
            // Built from the configuration on each call, so ACB writes do not show in it, and
            // served without a model check.
            if (request.subCode == EXT_SC_GET_INIT_FW_DEFAULTS) {
                AnswerRequest(reply, BuildIfcbDefaults(config_), request.responseCapacity);
                return true;
            }
            if (request.subCode != EXT_SC_GET_ACB) return false;
            if (!acbModel) {
                RefuseRequest(reply, drv::kInvalidSubCode);
            } else {
                AnswerRequest(reply, Running(), request.responseCapacity);
            }
            return true;
        case EXT_CC_SET_DATA: {
            if (request.subCode != EXT_SC_SET_ACB) return false;
            if (!acbModel) {
                RefuseRequest(reply, drv::kInvalidSubCode);
                return true;
            }
            // A shorter block is refused; of a longer one only the first 768 bytes count.
            if (request.data.size() < kIfcbBlockSize) {
                RefuseRequest(reply, drv::kInvalidParameter);
                return true;
            }
            std::vector<std::uint8_t> block(request.data.begin(), request.data.begin() + kIfcbBlockSize);
            UpdateAddressStates(block, CarriesIpv6(config_));
            // Must come before the write below, since Running() reads the area that the write
            // replaces.
            RaiseAddressChanges(Running(), block);
            areas_.Write(area::kInitFwRam, 0, block, 0);
            // The reply carries the block with the states the firmware set, not those the caller
            // sent. The block is moved away here, so this stays after the write.
            AnswerRequest(reply, std::move(block), request.responseCapacity);
            return true;
        }
        case EXT_CC_DISABLE_ACB: {
            if (!acbModel) {
                RefuseRequest(reply, drv::kUnsupported);
                return true;
            }
            std::vector<std::uint8_t> block = Running();
            const std::vector<std::uint8_t> before = block;
            // The address bytes stay in place. A reset, or an ACB write that carries them again,
            // therefore computes their states as valid once more.
            for (std::size_t at : {ifcb::kIPv4State, ifcb::kLinkLocalState, ifcb::kRoutable0State,
                                   ifcb::kRoutable1State})
                block[at] = kAddressUnconfigured;
            RaiseAddressChanges(before, block);
            areas_.Write(area::kInitFwRam, 0, block, 0);
            reply.status = drv::kSuccess;
            return true;
        }
        case INT_CC_RESTORE_FACTORY_DEFAULTS:
            return Restore(request, reply);
        case EXT_CC_QUERY:
            if (request.subCode == EXT_SC_QUERY_IP_STATE) {
                // The model is judged first: an older adapter asked for instance 9 reports an
                // invalid subcode, not an invalid parameter.
                if (!acbModel || request.param >= kInstances) {
                    RefuseRequest(reply, !acbModel ? drv::kInvalidSubCode : drv::kInvalidParameter);
                } else {
                    AnswerRequest(reply, IpStateRecord(request.param), request.responseCapacity);
                }
                return true;
            }
            if (request.subCode == EXT_SC_QUERY_CURRENT_IP) {
                // No model check here, so older adapters answer too. The bound protects the table
                // index in CurrentIpRecord.
                if (request.instance >= kInstances) {
                    RefuseRequest(reply, drv::kInvalidParameter);
                } else {
                    AnswerRequest(reply, CurrentIpRecord(request.instance), request.responseCapacity);
                }
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Runs the selected restores in a fixed order and stops at the first failure, leaving the later
// ones untouched. A selection of 0 does nothing and succeeds.
bool IfcbFirmware::Restore(const Request& request, Reply& reply) {
    if (request.data.size() < kRestoreBlockSize) {
        RefuseRequest(reply, drv::kInvalidParameter);
        return true;
    }
    // The bits combine: 0x26 selects all three restores.
    const std::uint32_t what = hxm::LoadLe32(request.data.data(), 0);
    AreaResult result = AreaResult::Ok;
    if ((what & kRestoreIfcb) != 0) result = areas_.Write(area::kInitFwFlash, 0, BuildFactoryIfcb(config_), 0);
    if ((what & kRestoreFlashDdbs) != 0 && result == AreaResult::Ok)
        result = ClearFlashDdbs(config_, areas_, flash_, DdbLimitsOf(SimModelCode(config_)).flashEntries);
    if ((what & kRestoreChap) != 0 && result == AreaResult::Ok) {
        result = ClearChapTable(config_, areas_, flash_);
    }
    // A failed save is reported as a general error with an extra value; other failures become an
    // invalid parameter.
    if (result == AreaResult::SaveFailed) {
        RefuseRequest(reply, drv::kError, 13);
    } else {
        reply.status = result == AreaResult::Ok ? drv::kSuccess : drv::kInvalidParameter;
    }
    return true;
}

// The instance is only echoed in the first word; all four states are returned whichever was asked
// for. Bytes 28 to 31 stay zero.
std::vector<std::uint8_t> IfcbFirmware::IpStateRecord(std::uint32_t instance) const {
    const auto block = Running();
    std::vector<std::uint8_t> r(kIpStateRecordSize, 0);
    hxm::StoreLe32(r.data(), 0, instance);
    r[4] = block[ifcb::kIPv4State];
    r[5] = block[ifcb::kLinkLocalState];
    r[6] = block[ifcb::kRoutable0State];
    r[7] = block[ifcb::kRoutable1State];
    std::memcpy(r.data() + 8, block.data() + ifcb::kIPAddress, 4);
    std::memcpy(r.data() + 12, block.data() + ifcb::kLinkLocal, 16);
    return r;
}

std::vector<std::uint8_t> IfcbFirmware::CurrentIpRecord(std::uint32_t instance) const {
    const auto block = Running();
    std::vector<std::uint8_t> r(kIpStateRecordSize, 0);
    struct Slot {
        std::size_t address, width, state;
    };
    constexpr Slot kSlots[kInstances] = {{ifcb::kIPAddress, 4, ifcb::kIPv4State},
                                         {ifcb::kLinkLocal, 16, ifcb::kLinkLocalState},
                                         {ifcb::kRoutable0, 16, ifcb::kRoutable0State},
                                         {ifcb::kRoutable1, 16, ifcb::kRoutable1State}};
    // Not checked here: instance must be below kInstances, which Handle ensures for requests.
    const Slot& s = kSlots[instance];
    std::memcpy(r.data(), block.data() + s.address, s.width);
    // The type follows from the address width. An IPv4 address takes the first 4 bytes and leaves
    // the next 12 zero.
    hxm::StoreLe16(r.data(), 16, s.width == 16 ? 1 : 0);
    r[18] = block[s.state];
    return r;
}

}  // namespace hxsim::fw
