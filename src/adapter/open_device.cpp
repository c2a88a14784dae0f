// Adapter ports as the open sees them: the walk over the SCSI ports, the
// probe, the MAC address read and the claim of an adapter table entry.
//
// Entries 128 and 129 are scratch entries: the MAC read puts the port under
// test into entry 128 and the probe into entry 129, each for the length of
// the request and under the access mutex, and clears the entry again after.
// Neither ever passes as an application's handle.
#include "adapter/open_device.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/mailbox.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/model.h"
#include "ground/trace.h"
#include "hxm/hxm_props.h"
#include "osdep/osd.h"
#include "adapter/portal_decode.h"
#include "transport/transport.h"
#include "adapter/adapter_port.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kProbeDataLength = 64;
constexpr HX_UINT32 kProbeCompletionOffset = 32;
constexpr HX_UINT32 kProbeCompleted = 16384;
constexpr HX_UINT32 kProbeEchoedCommand = 105;

// A scratch entry holding a port's OS handle for the length of one request
// sequence; afterwards the entry is as it was at load.
class ScratchEntry {
public:
    ScratchEntry(HX_UINT32 index, OSD_HANDLE port) : index_(index) {
        ResetGlobalDeviceEntry(globalDevice[index_]);
        globalDevice[index_].hDevice = port;
        if (index_ == kScratchOpenEntry) LendScratchOpenEntry(true);
    }
    ~ScratchEntry() {
        if (index_ == kScratchOpenEntry) LendScratchOpenEntry(false);
        ResetGlobalDeviceEntry(globalDevice[index_]);
        ClearFlashLayoutCache(index_);
    }
    ScratchEntry(const ScratchEntry&) = delete;
    ScratchEntry& operator=(const ScratchEntry&) = delete;

private:
    HX_UINT32 index_;
};

// An opened port device, closed at the end unless it was handed on.
class PortDevice {
public:
    PortDevice(HX_UINT32 port, HX_UINT32* osError) : handle_(OSD_OpenPortHandle(port, osError)) {}
    ~PortDevice() {
        if (handle_ != OSD_INVALID_HANDLE) OSD_ClosePortHandle(handle_);
    }
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;
    bool ok() const { return handle_ != OSD_INVALID_HANDLE; }
    OSD_HANDLE get() const { return handle_; }
    OSD_HANDLE Release() {
        const OSD_HANDLE h = handle_;
        handle_ = OSD_INVALID_HANDLE;
        return h;
    }

private:
    OSD_HANDLE handle_;
};

bool IsZeroMac(const HX_UINT8* mac) {
    for (std::size_t i = 0; i < kMacLength; ++i)
        if (mac[i] != 0) return false;
    return true;
}

bool IsSupportedModel(HX_UINT32 model) {
    for (HX_UINT32 code : kSupportedModels) {
        if (code == kAllOnes) break;
        if (code == model) return true;
    }
    return false;
}

// The free entry for an adapter: the one that held the same MAC address, else
// the first free one; 0 when every entry is open. *sameAdapter tells which.
HX_UINT32 ChooseEntry(const HX_UINT8* mac, bool* sameAdapter) {
    *sameAdapter = false;
    if (!IsZeroMac(mac)) {
        for (HX_UINT32 i = kFirstHandle; i <= kLastHandle; ++i) {
            const GlobalDevice& e = globalDevice[i];
            if (e.hDevice == OSD_INVALID_HANDLE && std::memcmp(e.mac_addr, mac, kMacLength) == 0) {
                *sameAdapter = true;
                return i;
            }
        }
    }
    for (HX_UINT32 i = kFirstHandle; i <= kLastHandle; ++i)
        if (globalDevice[i].hDevice == OSD_INVALID_HANDLE) return i;
    return 0;
}

// An entry given to another adapter than the one it held keeps nothing of
// that adapter: its serial numbers, model texts, limits and cached flash
// layout would otherwise be taken for the new adapter's. The entry's own
// process resources (wake-up event, event members) stay with it.
void ForgetAdapter(HX_UINT32 index) {
    GlobalDevice& e = globalDevice[index];
    const AenMembers aen = e.aen;
    const OSD_HANDLE sleepEvent = e.hSleepEvent;
    const HX_UINT8 sleepReady = e.sleepReady;
    ResetGlobalDeviceEntry(e);
    e.aen = aen;
    e.hSleepEvent = sleepEvent;
    e.sleepReady = sleepReady;
    ClearFlashLayoutCache(index);
}

void ReleaseEntry(GlobalDevice& e) {
    if (e.hDevice != OSD_INVALID_HANDLE) OSD_ClosePortHandle(e.hDevice);
    e.hDevice = OSD_INVALID_HANDLE;
    std::memset(e.mac_addr, 0, sizeof e.mac_addr);
}

// The MAC address of a port device, read through scratch entry 128. The
// caller holds the access mutex.
HX_UINT32 ReadPortMac(OSD_HANDLE port, HX_UINT8 (&address)[kMacLength]) {
    ScratchEntry scratch(kScratchOpenEntry, port);
    HX_UINT8 portal[kDriverPortalRecordSize] = {};
    HX_UINT32 returned = 0;
    if (HX_UINT32 rc = SRBWithHeaderDeviceIoControliSCSI(kScratchOpenEntry, EXT_CC_QUERY, EXT_SC_QUERY_HBA_ISCSI_PORTAL,
                                                         portal, sizeof portal, portal, sizeof portal, &returned, 0, 0,
                                                         0);
        rc != 0) {
        return rc;
    }
    std::memcpy(address, portal + kDriverPortalMac, kMacLength);
    // A port that reports no MAC address has it in its board parameters.
    if (IsZeroMac(address)) {
        HX_BOARD_PARAMS params{};
        if (vnutil_GetHarrierParams1(kScratchOpenEntry, &params) == 0) std::memcpy(address, params.MacAddr, kMacLength);
    }
    return 0;
}

}  // namespace

bool FindAdapterPort(HX_UINT32 instance, HX_UINT32* port) {
    // The walk over ports 0 to 127 gives the same list for as long as the
    // device map stays as it is: it is made once per version of the map, and
    // the count's 128 probes and every open look their port up in it.
    static std::mutex lock;
    static std::uint64_t version = 0;
    static std::vector<HX_UINT32> adapterPorts;
    const std::uint64_t now = OSD_DeviceMapVersion();
    std::lock_guard<std::mutex> guard(lock);
    if (version != now) {
        adapterPorts.clear();
        for (HX_UINT32 p = 0; p < kMaxScsiPorts; ++p)
            if (OSD_IsAdapterPort(p)) adapterPorts.push_back(p);
        version = now;
    }
    if (instance >= adapterPorts.size()) return false;
    *port = adapterPorts[instance];
    return true;
}

HX_UINT32 OSD_OpenDevice(HX_UINT32 instance, HX_UINT32* handle) {
    if (handle == nullptr) return HX_STATUS_INVALID_PARAMETER;
    *handle = 0;

    // 1, 2. The port and its device.
    HX_UINT32 port = 0;
    if (!FindAdapterPort(instance, &port)) return HX_STATUS_DEVICE_NOT_FOUND;
    char deviceName[32];
    std::snprintf(deviceName, sizeof deviceName, "\\Device\\ScsiPort%d", static_cast<int>(port));
    HX_UINT32 osError = 0;
    PortDevice device(port, &osError);
    if (!device.ok()) return osError != 0 ? osError : HX_STATUS_DEVICE_NOT_FOUND;

    // 3. Its MAC address tells which adapter it is.
    HX_UINT8 mac[kMacLength] = {};
    if (HX_UINT32 rc = OSD_GetHbaDevicePortalMAC(device.get(), mac, sizeof mac); rc != 0) {
        HXTRACE(HX_STATUS_INVALID_HANDLE, HX_TRACE_INFO,
                "OSD_OpenDevice: Failed to Get DevPortalMAC Addr at index=%d, error=0x%x (%s); will force return to "
                "unsupported card\n",
                static_cast<int>(port), rc, HXGetErrorStringiSCSI(rc));
        return HX_STATUS_DEVICE_NOT_FOUND;
    }

    // 4. The entry.
    bool sameAdapter = false;
    const HX_UINT32 index = ChooseEntry(mac, &sameAdapter);
    if (index == 0) return HX_STATUS_INVALID_HANDLE;
    if (!sameAdapter) ForgetAdapter(index);

    // 5.
    GlobalDevice& entry = globalDevice[index];
    std::snprintf(entry.OSDeviceName, sizeof entry.OSDeviceName, "%s", deviceName);
    // DevicePath stays empty: the port is opened by its number, and the entry
    // dump shows the field as the table holds it.
    entry.DeviceInstance = instance;
    entry.hDevice = device.Release();
    std::memcpy(entry.mac_addr, mac, sizeof entry.mac_addr);

    // 6. The model.
    HX_UINT32 model = 0;
    if (vnutil_GetHbaModel(index, &model) != 0 || !IsSupportedModel(model)) {
        entry.hbaModel = model;
        ReleaseEntry(entry);
        return HX_STATUS_VERSION_MISMATCH;
    }
    entry.hbaModel = model;

    // 7. Serial number, model text and driver version from the portal.
    HX_PORTAL_PROPERTY portal{};
    (void)HXGetHbaDevicePortalPropertyiSCSI(index, 0, &portal);
    std::memcpy(entry.SerialNum, portal.SerialNumber, sizeof entry.SerialNum);
    std::memcpy(entry.model, portal.ModelName, sizeof entry.model);
    char driverVersion[sizeof portal.DriverVersionText + 1] = {};
    std::memcpy(driverVersion, portal.DriverVersionText, sizeof portal.DriverVersionText);
    entry.DriverVersion = vnutil_GetDriverVersion(driverVersion);
    *handle = index;
    return 0;
}

HX_UINT32 OSD_GetHbaCount(HX_UINT32 /*handle*/, HX_UINT32* count) {
    HX_UINT32 found = 0;
    for (HX_UINT32 instance = 0; instance < kMaxScsiPorts; ++instance)
        if (OSD_ScanDeviceiSCSI(instance) == 1) ++found;
    if (count != nullptr) *count = found;
    return 0;
}

}  // namespace hxm

extern "C" HXM_API HX_UINT32 HXM_CALL OSD_ScanDeviceiSCSI(HX_UINT32 instance) {
    using namespace hxm;
    AccessMutexGuard lock;
    if (lock.Acquire() != 0) return HX_STATUS_MUTEX_UNAVAILABLE;
    ScratchBuffer record(kPassthruLegacySize);
    if (!record) return HX_STATUS_NO_MEMORY;

    HX_UINT32 port = 0;
    if (!FindAdapterPort(instance, &port)) return 0;
    PortDevice device(port, nullptr);
    if (!device.ok()) return 0;
    ScratchEntry scratch(kScratchProbeEntry, device.get());

    // The firmware state command, set and then got back in the legacy record
    // form: the model, and with it the form the adapter prefers, is not known.
    auto build = [&record](HX_UINT8 command) {
        std::memset(record.data(), 0, record.size());
        StoreLe32(record.data(), kPassthruSelectorOffset, 1);
        StoreLe32(record.data(), kPassthruDataLenOffset, kProbeDataLength);
        StoreLe32(record.data(), kPassthruTypeOffsetOffset, HX_DATA_MAILBOX);
        record.data()[kPassthruLegacyDataOffset] = command;
    };
    const auto length = static_cast<HX_UINT32>(kPassthruLegacySize);
    HX_UINT32 returned = 0;
    build(static_cast<HX_UINT8>(HX_MBX_GET_FW_STATE));
    if (OSD_ScanIoctl(INT_CC_SET_DATA, INT_SC_SET_FLASH, record.data(), length, record.data(), length, &returned, 0,
                      0) != 0) {
        return 0;
    }
    build(0);
    (void)OSD_ScanIoctl(INT_CC_GET_DATA, INT_SC_GET_FLASH, record.data(), length, record.data(), length, &returned, 0,
                        0);
    const HX_UINT32 completion = LoadLe32(record.data(), kPassthruLegacyDataOffset + kProbeCompletionOffset);
    return completion == kProbeCompleted || completion == kProbeEchoedCommand ? 1 : 0;
}

extern "C" HXM_API HX_UINT32 HXM_CALL OSD_GetHbaDevicePortalMAC(intptr_t osHandle, HX_UINT8* mac, HX_UINT32 length) {
    using namespace hxm;
    if (mac == nullptr) return HX_STATUS_INVALID_PARAMETER;
    AccessMutexGuard lock;
    if (lock.Acquire() != 0) return HX_STATUS_MUTEX_UNAVAILABLE;
    HXTRACE(kScratchOpenEntry, HX_TRACE_INFO, "OSD_GetHbaDevicePortalMAC: Entered\n");

    HX_UINT8 address[kMacLength] = {};
    if (HX_UINT32 rc = ReadPortMac(static_cast<OSD_HANDLE>(osHandle), address); rc != 0) {
        HXTRACE(kScratchOpenEntry, HX_TRACE_FAILURE,
                "OSD_GetHbaDevicePortalMAC: Unknown Error calling EXT_CC_QUERY+EXT_SC_QUERY_HBA_ISCSI_PORTAL IOCTL, "
                "dev=%d, status=0x%x\n",
                static_cast<int>(kScratchOpenEntry), rc);
        return HX_STATUS_DRIVER_UNKNOWN_ERROR;
    }
    // The address has 6 bytes; a longer length gets those 6.
    std::memcpy(mac, address, length < kMacLength ? length : kMacLength);
    lock.Release();
    HXTRACE(kScratchOpenEntry, HX_TRACE_INFO, "OSD_GetHbaDevicePortalMAC: Exit\n");
    return 0;
}
