// One simulated adapter port: its firmware answering the driver's requests
// from the adapter state (chip and portal records, data areas, mailbox, NVRAM,
// flash), persistent in the state folder as DIR/port<N>.flash, .nvram and
// .areas. The adapter's extensions (adapter_extension.h) see each request
// before the handlers here. INT_CC_HBA_RESET (Status 0, no data) loads the
// running state again from flash, as a start does.
//
// Failures a driver reports for the adapter: Status 6 for a malformed
// request (bad record size, DataLen beyond the record, a refused data type
// or selector, an offset beyond an area); Status 11 for a mailbox get before
// any command; Status 1 with DriverErrorCode for flash failures: 11 the write
// did not complete (power lost), 12 an address beyond the flash, 13 the state
// file could not be written. A later-series adapter whose firmware or boot
// loader region is not whole does not come up at a start or reset: it then
// answers only the chip and driver queries, raw flash requests and the reset,
// and everything else with Status 1 and DriverErrorCode 14.
//
// Device fault actions (rules of the driver's fault injector that the adapter
// takes itself); besides the driver's matching, their args may narrow them
// with "type" (data type byte), "mailbox" (command byte), "addressFrom" and
// "addressTo" (flash addresses a raw flash request touches):
//   "flash-power-loss"  a raw flash write stops after args "after" bytes of
//                       the write in progress have been programmed
//   "mailbox-fail"      the mailbox command completes with args
//                       "completion" (default 0x4005) and "code" (register 1)
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/driver/device.h"
#include "sim/firmware/adapter_config.h"
#include "sim/firmware/adapter_extension.h"
#include "sim/firmware/boot_image.h"
#include "sim/firmware/data_areas.h"
#include "sim/firmware/event_queue.h"
#include "sim/firmware/flash_array.h"
#include "sim/firmware/mailbox.h"
#include "sim/firmware/nvram.h"
#include "sim/firmware/passthru_record.h"

namespace hxsim {
class FaultInjector;
}

namespace hxsim::fw {

inline constexpr const char* kActionFlashPowerLoss = "flash-power-loss";
inline constexpr const char* kActionMailboxFail = "mailbox-fail";

inline constexpr std::size_t kGen1FlashSize = 0x200000;

class Adapter : public Device {
public:
    // stateDir empty: nothing is kept. faults may be null.
    static std::unique_ptr<Adapter> Create(AdapterConfig config, const std::filesystem::path& stateDir,
                                           std::uint32_t portNumber, FaultInjector* faults, std::string& error);

    void Handle(const Request& request, Reply& reply) override;
    // "model" and "mac" (02:56:4e:00:10:00 form) for the port listing.
    nlohmann::json Describe() const override;
    // Control actions (hxsimctl): "aen" {code, params[7]} raises one event
    // record; "link" {up} takes the link down or up (an event when it
    // changes); "events" answers the queue's state.
    bool Control(const std::string& action, const nlohmann::json& args, nlohmann::json& result,
                 std::string& error) override;

    // The port's driver event queue; raising an event is safe from any thread.
    EventQueue& events() { return *events_; }
    void RaiseEvent(std::uint32_t code, std::initializer_list<std::uint32_t> params = {}) {
        events_->Raise(code, params);
    }

    const AdapterConfig& config() const { return config_; }
    const FlashArray& flash() const { return *flash_; }
    const Nvram& nvram() const { return *nvram_; }
    const DataAreas& areas() const { return *areas_; }
    PortStatistics& statistics() { return statistics_; }
    // What the firmware came up on at the last start or reset.
    const BootImage& boot() const { return boot_; }

private:
    Adapter(AdapterConfig config, std::vector<std::uint8_t> factoryFlash, const std::filesystem::path& stateDir,
            std::uint32_t portNumber, FaultInjector* faults);

    void Query(const Request& request, Reply& reply);
    void Passthru(const Request& request, Reply& reply);
    void MailboxRequest(const Request& request, const PassthruRecord& record, bool set, Reply& reply);
    void RawFlash(const Request& request, const PassthruRecord& record, bool set, Reply& reply);
    void AreaRequest(const Request& request, const PassthruRecord& record, bool set, Reply& reply);
    void CopyFirmware(const Request& request, Reply& reply);
    void Reset(Reply& reply);
    // Starts the firmware from flash (boot_image.h): the running versions
    // follow what flash holds.
    void Boot();
    bool AnswersWhileDown(const Request& request) const;
    std::optional<nlohmann::json> TakeFault(const Request& request, const PassthruRecord& record,
                                            const char* action);

    AdapterConfig config_;
    BootImage boot_;
    std::unique_ptr<FlashArray> flash_;
    std::unique_ptr<Nvram> nvram_;
    std::unique_ptr<DataAreas> areas_;
    std::unique_ptr<Mailbox> mailbox_;
    std::unique_ptr<Mailbox> mailbox8D_;
    FaultInjector* faults_;
    PortStatistics statistics_;
    std::unique_ptr<EventQueue> events_;
    bool linkUp_ = true;
    std::uint32_t resets_ = 0;
    // Firmware parts in their own files, asked first (adapter_extension.h).
    std::vector<std::unique_ptr<AdapterExtension>> extensions_;
    std::mutex lock_;
};

// The state file of a port: DIR/port<N><suffix>.
std::filesystem::path PortStatePath(const std::filesystem::path& stateDir, std::uint32_t port, const char* suffix);

}  // namespace hxsim::fw
