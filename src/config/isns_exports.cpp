// iSNS discovery: the server configuration and the targets the firmware
// learned, from the driver's decoded records or from the raw DevAttrQryRsp
// messages it relays.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "config/isns_parse.h"
#include "config/network_state.h"
#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "osdep/osd.h"
#include "transport/transport.h"

using namespace hxm;

namespace {

// FW_ISNS_CONFIG.
constexpr std::size_t kFwConfigSize = 288;
constexpr std::size_t kFwAddress = 4;
constexpr std::size_t kFwType = 20;
constexpr std::size_t kFwPort = 24;
constexpr std::size_t kFwSelector = 26;
constexpr std::size_t kFwByte27 = 27;
// The name takes bytes 28 to 251 of 288, so in a zeroed block even a name of 224 characters is
// followed by a zero.
constexpr std::size_t kFwName = 28;
constexpr std::size_t kNameChars = 224;
// Added to the selector on each save; reads send the selector as the caller gave it.
constexpr HX_UINT8 kSelectorChanged = 0x04;
constexpr HX_UINT16 kPortUnset = 0xCCCC;
constexpr HX_UINT32 kChangeSettleMs = 10500;
// A bit of featureMask2 that bypasses the interface state tests and the server address test
// together. kMaskSkipSubnet only changes the last argument of the IPv4 address test.
constexpr HX_UINT32 kMaskSkipChecks = 0x200;
constexpr HX_UINT32 kMaskSkipSubnet = 0x100;

// Decoded records (sub-code 8).
constexpr std::size_t kBatchSize = 12552;
constexpr std::size_t kBatchRecords = 8;
constexpr HX_UINT32 kMaxBatch = 32;
constexpr std::size_t kFwTargetSize = 392;
constexpr std::size_t kFwPortalSize = 24;
// The portal entries fill bytes 4 to 99, which is room for 96 / 24 = 4 of them.
constexpr std::size_t kFwTargetIndex = 100;
constexpr std::size_t kFwTargetName = 104;
constexpr std::size_t kFwTargetAlias = 360;
static_assert(kBatchRecords + kMaxBatch * kFwTargetSize == kBatchSize);

// Raw messages (sub-code 15).
constexpr std::size_t kRawSize = 16672;
// A relayed message starts after 288 bytes, which leaves 16672 - 288 = 16384 bytes for the parser.
constexpr std::size_t kRawMessage = 288;
constexpr HX_UINT32 kV2DecodedNoTargetLimit = 10;
constexpr HX_UINT32 kV2DecodedIndexLimit = 512;
constexpr HX_UINT32 kV2BatchPauseMs = 10;
// A driver that never stops offering messages must not hold the mutex for ever.
constexpr HX_UINT32 kMaxRawMessages = 4096;

constexpr std::size_t kRecordSize = sizeof(ISNS_TARGET);

// The reply overwrites the request in the same buffer, and the returned length is not passed on.
// Callers put their selector or start index in first, and the loops clear the buffer before each
// request, so a short reply leaves zeros and not old records.
HX_UINT32 GetData(HX_UINT32 handle, HX_UINT16 subCode, std::uint8_t* buffer, std::size_t size) {
    HX_UINT32 returned = 0;
    return OSD_Ioctl(handle, EXT_CC_GET_DATA, subCode, buffer, static_cast<HX_UINT32>(size), buffer,
                     static_cast<HX_UINT32>(size), &returned, 0, 0);
}

// One decoded record of a batch into an ISNS_TARGET with its portals
// (portal: -1 all, else only that one).
void ConvertRecord(const std::uint8_t* fw, int portal, ISNS_TARGET* out) {
    // The zeros also terminate Name and Alias, whose copies below stop one byte short.
    std::memset(out, 0, sizeof *out);
    const HX_UINT32 portals = std::min<HX_UINT32>(LoadLe32(fw, 0), HX_ISNS_MAX_PORTALS);
    HX_UINT32 n = 0;
    for (HX_UINT32 i = 0; i < portals; ++i) {
        // A single portal goes into Portals[0]: with portal 2 of 3, entry 2 is copied there and
        // PortalCount becomes 1.
        if (portal >= 0 && static_cast<HX_UINT32>(portal) != i) continue;
        const std::uint8_t* p = fw + 4 + i * kFwPortalSize;
        std::memcpy(&out->Portals[n].Address, p, sizeof(ISCSIIPADDR));
        out->Portals[n].Port = LoadLe16(p, 20);
        ++n;
    }
    out->PortalCount = n;
    out->Index = LoadLe32(fw, kFwTargetIndex);
    std::memcpy(out->Name, fw + kFwTargetName, sizeof out->Name - 1);
    std::memcpy(out->Alias, fw + kFwTargetAlias, sizeof out->Alias - 1);
}

}  // namespace

// config is input as well as output: Selector goes into the request, so it must be set before the
// call. A failed request leaves config unchanged.
HXM_API HX_UINT32 HXM_CALL HXGet_iSNSDiscoveryConfig(HX_UINT32 handle, ISNS_DISCOVERY_CONFIG* config) {
    HX_EXPORT_FRAME(f, "HXGet_iSNSDiscoveryConfig", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (config == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGet_iSNSDiscoveryConfig: Null Parameter\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    std::uint8_t fw[kFwConfigSize] = {};
    fw[kFwSelector] = config->Selector;
    if (const HX_UINT32 rc = GetData(handle, EXT_SC_GET_ISNS_CONFIG, fw, sizeof fw); rc != 0) {
        f.Trace(HX_TRACE_FAILURE, "HXGet_iSNSDiscoveryConfig: ioctl failed, ret = %x\n", rc);
        return f.Leave(rc);
    }
    config->Control0 = fw[0];
    config->Control1 = fw[1];
    config->Byte2 = fw[2];
    config->Byte3 = fw[3];
    std::memset(config->Name, 0, sizeof config->Name);
    std::memcpy(config->Name, fw + kFwName, strnlen(reinterpret_cast<const char*>(fw + kFwName), kNameChars));
    const HX_UINT16 type = LoadLe16(fw, kFwType);
    config->ServerAddress.Type = type;
    // The type decides how many address bytes are copied; the rest of the caller's array keeps its
    // contents. An unknown type is stored and logged, no address is copied, and the call still
    // returns 0.
    if (type == HX_IPADDR_TYPE_IPV4) {
        std::memcpy(config->ServerAddress.IPAddress, fw + kFwAddress, 4);
    } else if (type == HX_IPADDR_TYPE_IPV6) {
        std::memcpy(config->ServerAddress.IPAddress, fw + kFwAddress, 16);
    } else {
        f.Trace(HX_TRACE_WARNING, "Invalid IP Type! => %d\n", static_cast<int>(type));
    }
    config->ServerPort = LoadLe16(fw, kFwPort);
    config->Byte283 = fw[kFwByte27];
    return f.Exit(0, "Exit: HXGet_iSNSDiscoveryConfig\n");
}

// Unless featureMask2 says otherwise, first checks that the adapter has a valid address of the
// server's family. Byte2, Byte3 and Byte283, which the getter fills, are not sent; their places in
// the block stay 0.
HXM_API HX_UINT32 HXM_CALL HXSet_iSNSDiscoveryConfig(HX_UINT32 handle, ISNS_DISCOVERY_CONFIG config) {
    HX_EXPORT_FRAME(f, "HXSet_iSNSDiscoveryConfig", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const HX_UINT32 mask2 = featureMask2.load();
    if ((mask2 & kMaskSkipChecks) == 0) {
        ISCSI_INIT_FW fw;
        // Gives the tests below defined values should HXGetInitFW return before it fills the
        // record.
        std::memset(&fw, 0, sizeof fw);
        HXGetInitFW(handle, &fw);
        f.Trace(HX_TRACE_INFO, "Exit: HXSet_iSNSDiscoveryConfig: IPv4 Port IP State=%d (%s)\n",
                static_cast<int>(fw.IPv4AddressState), AddressStateText(fw.IPv4AddressState));
        f.Trace(HX_TRACE_INFO, "Exit: HXSet_iSNSDiscoveryConfig: IPv6 Port IP LinkLocal State=%d (%s)\n",
                static_cast<int>(fw.IPv6LinkLocalState), AddressStateText(fw.IPv6LinkLocalState));
        f.Trace(HX_TRACE_INFO, "Exit: HXSet_iSNSDiscoveryConfig: IPv6 Port IP Routable #0 State=%d (%s)\n",
                static_cast<int>(fw.IPv6Routable0State), AddressStateText(fw.IPv6Routable0State));
        f.Trace(HX_TRACE_INFO, "Exit: HXSet_iSNSDiscoveryConfig: IPv6 Port IP Routable #1 State=%d (%s)\n",
                static_cast<int>(fw.IPv6Routable1State), AddressStateText(fw.IPv6Routable1State));
        // Any type other than IPv6 takes the IPv4 branch. For IPv6, one valid address of the three
        // is enough, and the server address itself is not examined.
        if (config.ServerAddress.Type == HX_IPADDR_TYPE_IPV6) {
            if (fw.IPv6LinkLocalState != HX_IP_STATE_VALID && fw.IPv6Routable0State != HX_IP_STATE_VALID &&
                fw.IPv6Routable1State != HX_IP_STATE_VALID) {
                f.Trace(HX_TRACE_WARNING,
                        "Enter: HXSet_iSNSDiscoveryConfig, cannot be completed without active IPv6 Network "
                        "Interface\n");
                return f.Leave(HX_STATUS_ISNS_IPV6_NOT_ACTIVE);
            }
        } else {
            if (fw.IPv4AddressState != HX_IP_STATE_VALID) {
                f.Trace(HX_TRACE_WARNING,
                        "Enter: HXSet_iSNSDiscoveryConfig, cannot be completed without active IPv4 Network "
                        "Interface\n");
                return f.Leave(HX_STATUS_ISNS_IPV4_NOT_ACTIVE);
            }
            if (!IsnsServerAddressUsable(fw.IPAddress.IPAddress, fw.SubnetMask.IPAddress,
                                         config.ServerAddress.IPAddress, (mask2 & kMaskSkipSubnet) == 0))
                return f.Leave(HX_STATUS_ISNS_IPV4_ADDR_INVALID);
        }
    }
    std::uint8_t fw[kFwConfigSize] = {};
    fw[0] = config.Control0;
    fw[1] = config.Control1;
    std::memcpy(fw + kFwAddress, config.ServerAddress.IPAddress, 16);
    StoreLe16(fw, kFwType, config.ServerAddress.Type);
    // Both 0 and 0xCCCC count as no port given.
    const HX_UINT16 port =
        config.ServerPort == 0 || config.ServerPort == kPortUnset ? HX_ISNS_DEFAULT_PORT : config.ServerPort;
    StoreLe16(fw, kFwPort, port);
    fw[kFwSelector] = static_cast<HX_UINT8>(config.Selector | kSelectorChanged);
    std::memcpy(fw + kFwName, config.Name, strnlen(config.Name, kNameChars));
    HX_UINT32 returned = 0;
    // The status is kept across the wait, which happens even when the request failed, so a call
    // that gets this far takes about 10.5 seconds or more.
    const HX_UINT32 status =
        OSD_Ioctl(handle, EXT_CC_SET_DATA, EXT_SC_SET_ISNS_CONFIG, fw, sizeof fw, nullptr, 0, &returned, 0, 0);
    // The firmware takes a while to reach the new server.
    OSD_Sleep(kChangeSettleMs);
    return f.Exit(status, "Exit: HXSet_iSNSDiscoveryConfig: ret = %x\n", status);
}

// Reads batches until one comes back empty. Each entry of targets is one target with its portals,
// and the start index and *count advance together. A failed request resets *count to 0, though
// entries already stored remain in targets.
HXM_API HX_UINT32 HXM_CALL HXGetAlliSNSDiscoveredTargets(HX_UINT32 handle, HX_UINT32* count, ISNS_TARGET* targets,
                                                         HX_UINT32 arraySize) {
    HX_EXPORT_FRAME(f, "HXGetAlliSNSDiscoveredTargets", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (count == nullptr || targets == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetAlliSNSDiscoveredTargets: Null parameters\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    // arraySize is in bytes; a partial record at the end is not used.
    const HX_UINT32 capacity = arraySize / kRecordSize;
    *count = 0;
    ScratchBuffer batch(kBatchSize);
    if (!batch) return f.Leave(HX_STATUS_NO_MEMORY);
    HX_UINT32 index = 0;
    HX_UINT32 status = 0;
    for (;;) {
        std::memset(batch.data(), 0, kBatchSize);
        StoreLe32(batch.data(), 0, index);
        if (const HX_UINT32 rc = GetData(handle, EXT_SC_GET_ISNS_TARGETS, batch.data(), kBatchSize); rc != 0) {
            *count = 0;
            f.Trace(HX_TRACE_FAILURE, "HXGetAlliSNSDiscoveredTargets: ioctl failed, ret = %x\n", rc);
            return f.Leave(rc);
        }
        // The batch holds at most 32 records whatever its count says.
        const HX_UINT32 records = std::min(LoadLe32(batch.data(), 4), kMaxBatch);
        if (records == 0) break;
        // A batch is stored whole or not at all. With room for 40 and two full batches, the first
        // 32 are kept, the second would need 64, and the call ends with *count at 32. The 64-bit
        // sum cannot wrap.
        if (static_cast<std::uint64_t>(index) + records > capacity) {
            status = HX_STATUS_BUFFER_TOO_SMALL;
            break;
        }
        for (HX_UINT32 i = 0; i < records; ++i)
            ConvertRecord(batch.data() + kBatchRecords + i * kFwTargetSize, -1, &targets[*count + i]);
        *count += records;
        index += records;
    }
    return f.Exit(status, "Exit: HXGetAlliSNSDiscoveredTargets, ret = %x\n", status);
}

// Takes the raw messages where the driver offers them and otherwise falls back to the decoded
// batches. On that fallback each portal gets its own entry, so a target with three portals fills
// three entries.
HXM_API HX_UINT32 HXM_CALL HXGetAlliSNSDiscoveredTargets_V2(HX_UINT32 handle, HX_UINT32* count,
                                                            ISNS_TARGET* targets, HX_UINT32 arraySize) {
    HX_EXPORT_FRAME(f, "HXGetAlliSNSDiscoveredTargets_V2", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (count == nullptr || targets == nullptr) {
        f.Trace(HX_TRACE_WARNING, "HXGetAlliSNSDiscoveredTargets_V2: Null parameters\n");
        return f.Leave(HX_STATUS_INVALID_PARAMETER);
    }
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    GlobalDevice& device = *f.Device();
    *count = 0;
    ScratchBuffer batch(kBatchSize);
    ScratchBuffer raw(kRawSize);
    if (!batch || !raw) return f.Leave(HX_STATUS_NO_MEMORY);
    const HX_UINT32 capacity = arraySize / kRecordSize;

    // Probes the raw request; its reply is also the first message for the loop below, so it must
    // be kept. A failure other than HX_STATUS_ISNS_NOT_ENABLED clears the device's flag, and while
    // that stays 0, later calls go straight to the decoded batches.
    if (device.iSNS_V2_Supported == 1 || device.iSNS_V2_Supported == kAllOnes) {
        const HX_UINT32 rc = GetData(handle, EXT_SC_GET_ISNS_TARGET, raw.data(), kRawSize);
        if (rc == HX_STATUS_ISNS_NOT_ENABLED) {
            // Discovery being off does not mean the request is unsupported. On the raw route, the
            // zero first byte ends the message loop at once, with no targets and status 0.
            raw.data()[0] = 0;
        } else if (rc != 0) {
            device.iSNS_V2_Supported = 0;
        }
    }

    HX_UINT32 status = 0;
    if (device.iSNS_V2_Supported == 0) {
        HX_UINT32 index = 0;
        for (;;) {
            std::memset(batch.data(), 0, kBatchSize);
            StoreLe32(batch.data(), 0, index);
            if (const HX_UINT32 rc = GetData(handle, EXT_SC_GET_ISNS_TARGETS, batch.data(), kBatchSize); rc != 0) {
                *count = 0;
                f.Trace(HX_TRACE_FAILURE, "HXGetAlliSNSDiscoveredTargets: ioctl failed, ret = %x\n", rc);
                return f.Leave(rc);
            }
            const HX_UINT32 records = std::min(LoadLe32(batch.data(), 4), kMaxBatch);
            for (HX_UINT32 i = 0; i < records; ++i) {
                const std::uint8_t* fw = batch.data() + kBatchRecords + i * kFwTargetSize;
                const HX_UINT32 portals = std::min<HX_UINT32>(LoadLe32(fw, 0), HX_ISNS_MAX_PORTALS);
                for (HX_UINT32 p = 0; p < portals; ++p) {
                    // Counting goes on after the array is full, so the caller learns the size
                    // needed: with room for 4 and 6 portals in all, 4 entries are written and
                    // *count ends at 6.
                    const HX_UINT32 slot = (*count)++;
                    if (slot >= capacity) {
                        status = HX_STATUS_BUFFER_TOO_SMALL;
                        continue;
                    }
                    ConvertRecord(fw, static_cast<int>(p), &targets[slot]);
                }
            }
            index += records;
            OSD_Sleep(kV2BatchPauseMs);
            if (records == 0) break;
            // Stops a driver that keeps returning records. More than 10 records without a single
            // portal end the call, and so does passing 512: sixteen full batches reach 512 and go
            // on, a seventeenth makes 544 and fails. Entries stored so far and *count are kept.
            if ((*count == 0 && index > kV2DecodedNoTargetLimit) || index > kV2DecodedIndexLimit) {
                status = HX_STATUS_DRIVER_UNKNOWN_ERROR;
                break;
            }
        }
    } else {
        HX_UINT32 messages = 0;
        // A zero first byte means that no message is waiting.
        while (raw.data()[0] != 0) {
            HX_UINT32 rc = vnutil_parseiSNSBuffer(handle, raw.data() + kRawMessage, kRawSize - kRawMessage, targets,
                                                  capacity, count);
            // 4096 good messages are accepted; the next one is turned into a parse failure.
            if (rc == 0 && ++messages > kMaxRawMessages) rc = kIsnsParseFailed;
            // A full array is remembered but does not end the loop: the remaining messages are
            // still fetched, and a later success does not clear the status.
            if (rc == HX_STATUS_BUFFER_TOO_SMALL) {
                status = rc;
            } else if (rc != 0) {
                // A message that cannot be used reads as the targets error.
                *count = 0;
                f.Trace(HX_TRACE_FAILURE, "HXGetAlliSNSDiscoveredTargets_V2: bad buffer returned, ret = %x\n", rc);
                return f.Leave(HX_STATUS_ISNS_TARGETS_ERROR);
            }
            std::memset(raw.data(), 0, kRawSize);
            if (const HX_UINT32 next = GetData(handle, EXT_SC_GET_ISNS_TARGET, raw.data(), kRawSize); next != 0) {
                *count = 0;
                f.Trace(HX_TRACE_FAILURE, "HXGetAlliSNSDiscoveredTargets_V2: ioctl failed, ret = %x\n", next);
                return f.Leave(next);
            }
        }
    }
    return f.Exit(status, "Exit: HXGetAlliSNSDiscoveredTargets, ret = %x\n", status);
}
