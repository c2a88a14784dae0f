// hxcli list, show, targets, set-address, set-name, add-target and
// remove-target: the adapters and their configuration through the public API.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxcli/decode.h"
#include "hxm/hxm.h"
#include "hxm/hxm_config.h"
#include "hxm/hxm_model.h"
#include "hxm/hxm_open.h"
#include "hxm/hxm_props.h"
#include "hxm/hxm_targets.h"

namespace hxcli {
namespace {

// The first instances a listing tries; it stops at the first missing one.
constexpr std::uint32_t kMaxInstances = 128;

// The length comes from sizeof the field, so the field has to be a char array and not a pointer.
#define TEXT_OF HXCLI_TEXT_OF

// What list and show both need of one port. A non-zero status is either the open failure, with the
// rest still zero, or the failure to read the portal, with handle already set; portal is used only
// when status is 0.
struct Summary {
    HX_UINT32 status = 0;
    HX_UINT32 handle = 0;
    HX_UINT32 modelCode = 0;
    HX_PORTAL_PROPERTY portal{};
};

// Gives a failed port the same first three keys as a working one, so a reader of the JSON can test
// status before looking for the rest.
nlohmann::json SummaryJson(std::uint32_t instance, const Summary& s) {
    nlohmann::json j = {{"instance", instance}, {"status", s.status}, {"statusText", HXGetErrorStringiSCSI(s.status)}};
    if (s.status != 0) {
        // This may open the port once more with changed API features, so it runs only for a port
        // that has failed.
        const std::string advice = RefusalAdvice(instance, s.status);
        if (!advice.empty()) j["advice"] = advice;
        return j;
    }
    j.update({{"handle", s.handle},
              {"modelCode", ModelCodeText(s.modelCode)},
              {"model", TEXT_OF(s.portal, ModelName)},
              {"mac", MacText(s.portal.MACAddr)},
              {"serialNumber", TEXT_OF(s.portal, SerialNumber)},
              {"firmwareVersion", TEXT_OF(s.portal, FWVersionText)},
              {"driverVersion", TEXT_OF(s.portal, DriverVersionText)},
              {"ipAddress", AddressText(s.portal.IPAddr)}});
    return j;
}

// The adapter stays owned by the caller and has to remain open while the handle in the result is
// in use.
Summary Summarise(const Adapter& adapter) {
    Summary s;
    s.status = adapter.status();
    if (s.status != 0) return s;
    s.handle = adapter.handle();
    HXGetHBAModel(s.handle, &s.modelCode);
    // From here status tells about the portal read and no longer about the open, so callers have
    // one value to check for both.
    s.status = HXGetHbaDevicePortalPropertyiSCSI(s.handle, 0, &s.portal);
    return s;
}

int RunList(const Context& context) {
    // Made an array explicitly, so that a machine with no adapters prints an empty list and not
    // null.
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    // Every port stays open until the end, so each shows the handle it has
    // while the others are open too.
    std::vector<std::unique_ptr<Adapter>> open;
    for (std::uint32_t instance = 0; instance < kMaxInstances; ++instance) {
        // Held by pointer because Adapter cannot be copied or moved, while the vector has to move
        // its elements as it grows.
        open.push_back(std::make_unique<Adapter>(instance));
        const Adapter& adapter = *open.back();
        // Only a missing instance ends the loop; other failures get a row with a note. With
        // instance 0 working, 1 refused and 2 missing, the list has two rows. The missing one is
        // in the vector too, but its destructor closes nothing.
        if (adapter.status() == HX_STATUS_DEVICE_NOT_FOUND) break;
        const Summary s = Summarise(adapter);
        list.push_back(SummaryJson(instance, s));
        if (s.status != 0) {
            const std::string advice = RefusalAdvice(instance, s.status);
            // Nine cells to match the nine headings: the instance, seven dashes and the note.
            rows.push_back({std::to_string(instance), "-", "-", "-", "-", "-", "-", "-",
                            advice.empty() ? HXGetErrorStringiSCSI(s.status) : "refused: " + advice});
            continue;
        }
        rows.push_back({std::to_string(instance), std::to_string(s.handle),
                        ModelCodeText(s.modelCode) + " " + TEXT_OF(s.portal, ModelName),
                        MacText(s.portal.MACAddr), TEXT_OF(s.portal, SerialNumber), TEXT_OF(s.portal, FWVersionText),
                        TEXT_OF(s.portal, DriverVersionText), AddressText(s.portal.IPAddr), ""});
    }
    if (context.out.json)
        PrintJson(list);
    else
        PrintTable({"INSTANCE", "HANDLE", "MODEL", "MAC", "SERIAL", "FIRMWARE", "DRIVER", "ADDRESS", "NOTE"}, rows);
    // A port that failed is reported in its row or JSON entry and does not change the exit code.
    return kExitOk;
}

// The open and the portal are required and end the command on failure. The further queries are
// optional: each keeps its own result code, and a failure leaves out what that query would have
// added.
int RunShow(const Context& context, std::uint32_t instance) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    const Summary s = Summarise(adapter);
    if (s.status != 0) return Failed("portal of adapter " + std::to_string(instance), s.status);

    HX_DRIVER_PROPERTY driver{};
    const HX_UINT32 driverRc = HXGetHbaDeviceDriverPropertyiSCSI(h, &driver);
    HX_FIRMWARE_PROPERTY firmware{};
    const HX_UINT32 firmwareRc = HXGetHbaDeviceFirmwarePropertyiSCSI(h, &firmware);
    HX_CHIP_PROPERTY chip{};
    const HX_UINT32 chipRc = HXGetHbaDeviceChipPropertyiSCSI(h, &chip);
    HX_DEVICE_LIMITS limits{};
    const HX_UINT32 limitsRc = HXGetiDeviceLimits(h, &limits);
    ISCSI_INIT_FW ifcb{};
    const HX_UINT32 ifcbRc = HXGetInitFW(h, &ifcb);

    // s.status is 0 here, so this takes the full branch and holds the model, addresses and
    // versions that list shows. The lines below add to the same object.
    nlohmann::json j = SummaryJson(instance, s);
    // Set even when the chip query failed, since the text output below reads this key as a string;
    // a null there would throw.
    j["oemModel"] = chipRc == 0 ? TEXT_OF(chip, OEMModel) : "";
    j["flashVersion"] = TEXT_OF(s.portal, FlashVersionText);
    // At most four characters are taken, fewer if a NUL comes first, so the field need not end in
    // a NUL.
    j["iscsiVersion"] = std::string(s.portal.iSCSIVersion, strnlen(s.portal.iSCSIVersion, 4));
    const LinkSpeed speed = DecodeLinkSpeed(s.portal.flwDupLSpeed);
    // Tests one bit of linkStatus, so other bits that are set do not matter.
    const bool linkUp = (s.portal.linkStatus & HX_LINK_UP) != 0;
    // Raw numbers stand next to their decoded forms. A speed or duplex that DecodeLinkSpeed leaves
    // empty becomes JSON null, not an empty string.
    j["state"] = {{"firmware", s.portal.fwState},
                  {"dhcp", s.portal.dhcpState},
                  {"dhcpText", DhcpStateWords(s.portal.dhcpState)},
                  {"linkStatus", s.portal.linkStatus},
                  {"linkUp", linkUp},
                  {"link", linkUp ? "up" : "down"},
                  {"speedDuplex", s.portal.flwDupLSpeed},
                  {"speed", speed.speed.empty() ? nlohmann::json() : nlohmann::json(speed.speed)},
                  {"duplex", speed.duplex.empty() ? nlohmann::json() : nlohmann::json(speed.duplex)}};
    j["validTargets"] = s.portal.ValidDDBCount;
    if (driverRc == 0) j["driver"] = {{"version", TEXT_OF(driver, DriverVersion)}, {"interface", driver.InterfaceVersion}};
    // Two plain strings in braces become a JSON array, image 1 first; they are not taken as a key
    // and its value.
    if (firmwareRc == 0)
        j["firmwareImages"] = {TEXT_OF(firmware, Image1Version), TEXT_OF(firmware, Image2Version)};
    if (limitsRc == 0)
        j["limits"] = {{"flashTargets", limits.MaxFlashDDBsPerPort},
                       {"memoryTargets", limits.MaxRAMDDBsPerPort},
                       {"chapEntries", limits.MaxCHAPPerPort},
                       {"physicalPorts", KnownCount(limits.NumPhysPorts)}};
    if (ifcbRc == 0)
        j["configuration"] = {{"ipAddress", AddressText(ifcb.IPAddress)},
                              {"subnetMask", AddressText(ifcb.SubnetMask)},
                              {"gateway", AddressText(ifcb.Ifcb070)},
                              {"iscsiName", TEXT_OF(ifcb, iSCSIName)}};
    // The JSON is complete at this point. The text output below builds its own list from the same
    // records, so a new value has to be added in both places.
    if (context.out.json) {
        PrintJson(j);
        return kExitOk;
    }
    // These rows are printed in the order given here; the optional groups follow at the end when
    // their queries succeeded.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Instance", std::to_string(instance)},
        {"Handle", std::to_string(h)},
        {"Model", TEXT_OF(s.portal, ModelName) + " (" + ModelCodeText(s.modelCode) + ")"},
        {"OEM model", j["oemModel"].get<std::string>()},
        {"Serial number", TEXT_OF(s.portal, SerialNumber)},
        {"MAC address", MacText(s.portal.MACAddr)},
        {"Portal address", AddressText(s.portal.IPAddr)},
        {"Firmware", TEXT_OF(s.portal, FWVersionText)},
        {"Flash package", TEXT_OF(s.portal, FlashVersionText)},
        {"Driver", TEXT_OF(s.portal, DriverVersionText)},
        {"iSCSI version", j["iscsiVersion"].get<std::string>()},
        {"Link", LinkText(linkUp, speed)},
        {"DHCP", DhcpStateText(s.portal.dhcpState)},
        {"Valid targets", std::to_string(s.portal.ValidDDBCount)},
    };
    // The same result codes as for the JSON decide here, so a record whose query failed is not
    // shown as zeros.
    if (firmwareRc == 0) {
        fields.push_back({"Firmware image 1", TEXT_OF(firmware, Image1Version)});
        fields.push_back({"Firmware image 2", TEXT_OF(firmware, Image2Version)});
    }
    if (limitsRc == 0)
        fields.push_back({"Limits", std::to_string(limits.MaxFlashDDBsPerPort) + " flash / " +
                                        std::to_string(limits.MaxRAMDDBsPerPort) + " memory targets, " +
                                        std::to_string(limits.MaxCHAPPerPort) + " CHAP entries, " +
                                        CountText(limits.NumPhysPorts) + " physical ports"});
    if (ifcbRc == 0) {
        fields.push_back({"Address", AddressText(ifcb.IPAddress)});
        fields.push_back({"Subnet mask", AddressText(ifcb.SubnetMask)});
        fields.push_back({"Gateway", AddressText(ifcb.Ifcb070)});
        fields.push_back({"iSCSI name", TEXT_OF(ifcb, iSCSIName)});
    }
    PrintFields(fields);
    return kExitOk;
}

// Reads the port as two bytes, low byte first, at a fixed offset in the entry. Going by bytes
// needs no alignment and does not depend on the byte order of the host. The bytes 0xBC, 0x0C give
// 0xBC + 0x0C * 256 = 3260.
HX_UINT16 TargetPort(const DDB_ENTRY& entry) {
    const auto* bytes = reinterpret_cast<const HX_UINT8*>(&entry);
    return static_cast<HX_UINT16>(bytes[DDB_PS_TARGET_PORT] | (bytes[DDB_PS_TARGET_PORT + 1] << 8));
}

// The reverse of TargetPort and bound to the same offset and byte order: 3260 is 0x0CBC, stored as
// 0xBC and then 0x0C.
void SetTargetPort(DDB_ENTRY& entry, HX_UINT16 port) {
    auto* bytes = reinterpret_cast<HX_UINT8*>(&entry);
    bytes[DDB_PS_TARGET_PORT] = static_cast<HX_UINT8>(port & 0xFF);
    bytes[DDB_PS_TARGET_PORT + 1] = static_cast<HX_UINT8>(port >> 8);
}

int RunTargets(const Context& context, std::uint32_t instance) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    // The saved entries (later series), else the active ones in adapter memory.
    HX_UINT32 memoryEntries = 0, flashEntries = 0, chap = 0, reserved = 0;
    HXGetMaxDDBsCHAP(adapter.handle(), &memoryEntries, &flashEntries, &chap, &reserved);
    // Large enough for either table, since the one to read is chosen below. The 1 keeps the vector
    // from being empty, so data() points at a real entry even when both limits are 0.
    std::vector<DDB_ENTRY> entries(std::max<HX_UINT32>({memoryEntries, flashEntries, 1}));
    // The calls below take the buffer size in bytes, not in entries.
    const auto size = static_cast<HX_UINT32>(entries.size() * sizeof(DDB_ENTRY));
    HX_UINT32 count = 0;
    HX_UINT32 modelCode = 0;
    HXGetHBAModel(adapter.handle(), &modelCode);
    // FindFreeTargetIndex splits the series at the same model code; the two tests have to change
    // together.
    const bool laterSeries = modelCode >= 0x6B42;
    HX_UINT32 rc = laterSeries ? HXGetFlashDDBs(adapter.handle(), &count, size, entries.data())
                               : HXGetRamDDBs(adapter.handle(), &count, size, entries.data());
    // Drops the unused tail, so that no zeroed entries are listed. The smaller value is taken
    // because a count above the buffer size would otherwise add entries that were not read.
    entries.resize(std::min<std::size_t>(count, entries.size()));
    if (rc != 0) return Failed("targets of adapter " + std::to_string(instance), rc);
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    for (const DDB_ENTRY& e : entries) {
        // The name may fill its field without a NUL, so the length is bounded by the field size.
        const std::string name(reinterpret_cast<const char*>(e.TargetName), strnlen(reinterpret_cast<const char*>(e.TargetName), sizeof e.TargetName));
        // Packed fields are copied out before they are used: a reference to
        // one may be misaligned.
        const HX_UINT32 tid = e.TID;
        const HX_UINT32 state = e.State;
        list.push_back({{"index", tid},
                        {"address", AddressText(e.TargetAddr)},
                        {"port", TargetPort(e)},
                        {"name", name},
                        {"state", state},
                        {"disabled", (e.Options & DDB_DISABLED) != 0}});
        // For the later series the STATE column says "saved" in place of the number, as these
        // entries come from flash; the JSON has the number for both series.
        rows.push_back({std::to_string(tid), AddressText(e.TargetAddr), std::to_string(TargetPort(e)), name,
                        laterSeries ? "saved" : Hex(state, 4)});
    }
    if (context.out.json)
        PrintJson(list);
    else
        PrintTable({"INDEX", "ADDRESS", "PORT", "NAME", "STATE"}, rows);
    return kExitOk;
}

// An empty mask or gateway means the option was not given, and the saved value is kept.
struct AddressArgs {
    std::uint32_t instance = 0;
    std::string ip, mask, gateway;
};

// Changes the saved configuration by reading the whole record, replacing the given addresses and
// writing the record back.
int RunSetAddress(const Context& context, const AddressArgs& args) {
    ISCSIIPADDR ip{}, mask{}, gateway{};
    // All addresses are checked before the adapter is opened, so a typing error in one of them
    // leaves the configuration untouched. The mask and gateway are parsed only when given.
    if (!ParseAddress(args.ip, ip) || (!args.mask.empty() && !ParseAddress(args.mask, mask)) ||
        (!args.gateway.empty() && !ParseAddress(args.gateway, gateway))) {
        std::cerr << "hxcli: not an IP address among --ip, --mask, --gateway\n";
        return kExitUsage;
    }
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    ISCSI_INIT_FW ifcb{};
    // The record is read from flash first because it is written back whole; starting from zeros
    // would wipe the settings this command does not name.
    if (HX_UINT32 rc = HXGetInitFWFlash(adapter.handle(), &ifcb); rc != 0) return Failed("read configuration", rc);
    // The bytes and Type are set together: AddressText, like other readers, needs Type to know
    // whether the bytes are IPv4 or IPv6.
    std::memcpy(ifcb.IPAddress.IPAddress, ip.IPAddress, sizeof ip.IPAddress);
    ifcb.IPAddress.Type = ip.Type;
    if (!args.mask.empty()) {
        std::memcpy(ifcb.SubnetMask.IPAddress, mask.IPAddress, sizeof mask.IPAddress);
        ifcb.SubnetMask.Type = mask.Type;
    }
    if (!args.gateway.empty()) {
        std::memcpy(ifcb.Ifcb070.IPAddress, gateway.IPAddress, sizeof gateway.IPAddress);
        ifcb.Ifcb070.Type = gateway.Type;
    }
    if (HX_UINT32 rc = HXSetInitFW(adapter.handle(), &ifcb); rc != 0) return Failed("save configuration", rc);
    // The texts come from the record just written, so a mask or gateway that was not given is
    // shown with the value that was kept.
    const nlohmann::json j = {{"instance", args.instance},
                              {"ipAddress", AddressText(ifcb.IPAddress)},
                              {"subnetMask", AddressText(ifcb.SubnetMask)},
                              {"gateway", AddressText(ifcb.Ifcb070)}};
    if (context.out.json)
        PrintJson(j);
    else
        std::cout << "adapter " << args.instance << ": address " << j["ipAddress"].get<std::string>() << " mask "
                  << j["subnetMask"].get<std::string>() << " gateway " << j["gateway"].get<std::string>()
                  << " saved\n";
    return kExitOk;
}

int RunSetName(const Context& context, std::uint32_t instance, const std::string& name) {
    // Used only for the size of its name field, which the check below needs before an adapter is
    // open.
    ISCSI_INIT_FW probe{};
    // The last test keeps the name shorter than the field, so at least one zero byte follows it. A
    // name of 223 characters passes the first limit and one of 224 does not.
    if (name.empty() || name.size() > 223 || name.size() >= sizeof probe.iSCSIName) {
        std::cerr << "hxcli: an iSCSI name has 1 to 223 characters\n";
        return kExitUsage;
    }
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    ISCSI_INIT_FW ifcb{};
    // As in RunSetAddress, the whole record is written back, so it has to start from what is in
    // flash.
    if (HX_UINT32 rc = HXGetInitFWFlash(adapter.handle(), &ifcb); rc != 0) return Failed("read configuration", rc);
    // Cleared first so that no end of a longer old name remains: writing 30 characters over 40
    // would leave the last 10.
    std::memset(ifcb.iSCSIName, 0, sizeof ifcb.iSCSIName);
    std::memcpy(ifcb.iSCSIName, name.data(), name.size());
    if (HX_UINT32 rc = HXSetInitFW(adapter.handle(), &ifcb); rc != 0) return Failed("save configuration", rc);
    if (context.out.json)
        PrintJson({{"instance", instance}, {"iscsiName", name}});
    else
        std::cout << "adapter " << instance << ": iSCSI name " << name << " saved\n";
    return kExitOk;
}

// The State of an entry that has been given a target.
constexpr HX_UINT32 kTargetStateAssigned = 1;

// port has 32 bits so that a value such as 65536 can still be seen and refused; in 16 bits it
// would have become 0.
struct TargetArgs {
    std::uint32_t instance = 0;
    std::string ip;
    std::uint32_t port = 3260;
    std::string name;
};

// The first target index in use neither in adapter memory nor in flash: from
// the target ID map on later series, from the active entries on the first.
HX_UINT32 FindFreeTargetIndex(HX_UINT32 handle, HX_UINT32& tid) {
    HX_UINT32 memoryEntries = 0, flashEntries = 0, chap = 0, reserved = 0;
    HXGetMaxDDBsCHAP(handle, &memoryEntries, &flashEntries, &chap, &reserved);
    HX_UINT32 modelCode = 0;
    HXGetHBAModel(handle, &modelCode);
    // One flag for each index that may be given out. Both branches fill it, and the search at the
    // end does not depend on the series.
    std::vector<bool> used;
    if (modelCode >= 0x6B42) {
        TARGET_ID_LIST map{};
        // Goes in as the room in the map and is read again after the call as the number of entries
        // to look at.
        map.NumEntries = sizeof map.TargetMap;
        if (HX_UINT32 rc = HXGetTargetIDList(handle, &map); rc != 0) return rc;
        // The smallest of the three bounds the loop, so it stays inside the map array and gives
        // out no index that flash has no place for.
        const HX_UINT32 limit = std::min<HX_UINT32>({map.NumEntries, flashEntries, sizeof map.TargetMap});
        for (HX_UINT32 i = 0; i < limit; ++i) used.push_back(map.TargetMap[i] != 0);
    } else {
        // At least one entry, so the buffer is not empty when the adapter reports no room in
        // memory.
        std::vector<DDB_ENTRY> entries(std::max<HX_UINT32>(memoryEntries, 1));
        HX_UINT32 count = 0;
        if (HX_UINT32 rc = HXGetRamDDBs(handle, &count, static_cast<HX_UINT32>(entries.size() * sizeof(DDB_ENTRY)),
                                        entries.data());
            rc != 0)
            return rc;
        // An index has to exist in both tables, so the smaller one sets the range. With 512 in
        // memory and 256 in flash, the indexes 0 to 255 are considered.
        used.assign(std::min(memoryEntries, flashEntries), false);
        // Entries are marked by their TID, not by their place in the list. The loop stays within
        // the buffer whatever count says, and a TID outside the range is passed over.
        for (HX_UINT32 i = 0; i < count && i < entries.size(); ++i)
            if (entries[i].TID < used.size()) used[entries[i].TID] = true;
    }
    // The lowest free index wins: with 0, 1 and 3 in use, tid becomes 2.
    for (HX_UINT32 i = 0; i < used.size(); ++i) {
        if (!used[i]) {
            tid = i;
            return 0;
        }
    }
    // Reached when all indexes are taken or the range is empty. tid is not written then, so
    // callers check the result first.
    return HX_STATUS_BUFFER_TOO_SMALL;
}

int RunAddTarget(const Context& context, const TargetArgs& args) {
    ISCSIIPADDR address{};
    // The port range is checked here because it is cut to 16 bits further down, and the name
    // length because it is copied into a fixed field. An empty name is accepted.
    if (!ParseAddress(args.ip, address) || args.port == 0 || args.port > 65535 || args.name.size() > 224) {
        std::cerr << "hxcli: add-target needs an IP address, a port 1 to 65535 and a name of at most 224 characters\n";
        return kExitUsage;
    }
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_UINT32 tid = 0;
    // The status tells a full table apart from a failed read of the map or the entries; both end
    // here before anything is written.
    if (HX_UINT32 rc = FindFreeTargetIndex(adapter.handle(), tid); rc != 0) return Failed("no free target entry", rc);
    DDB_ENTRY entry{};
    const bool ipv6 = address.Type == HX_IPADDR_TYPE_IPV6;
    // The adapter's defaults fill the entry first, and the lines below replace just the fields
    // this command sets. The last argument asks for the IPv6 or the IPv4 defaults, so the address
    // has to be parsed before.
    if (HX_UINT32 rc = HXGetDefaultDDBEntry(adapter.handle(), &entry, ipv6 ? 1 : 0); rc != 0)
        return Failed("default target entry", rc);
    std::memcpy(entry.TargetAddr.IPAddress, address.IPAddress, sizeof address.IPAddress);
    entry.TargetAddr.Type = address.Type;
    SetTargetPort(entry, static_cast<HX_UINT16>(args.port));
    // The defaults are cleared from the name field, so without --name it is all zeros.
    std::memset(entry.TargetName, 0, sizeof entry.TargetName);
    std::memcpy(entry.TargetName, args.name.data(), args.name.size());
    // Added with OR, so the option bits that came with the defaults stay set.
    if (ipv6) entry.Options |= DDB_IPV6;
    // A non-zero State makes the entry active: it is saved into adapter
    // memory and kept in flash (State 0 would remove it from flash).
    entry.State = kTargetStateAssigned;
    // tid says which place the entry is written to; it is the free index found above, so no entry
    // in use is replaced.
    if (HX_UINT32 rc = HXSetDDBEntry(adapter.handle(), &entry, tid); rc != 0) return Failed("save target entry", rc);
    if (context.out.json)
        PrintJson({{"instance", args.instance}, {"index", tid}, {"address", args.ip}, {"port", args.port},
                   {"name", args.name}});
    else
        std::cout << "adapter " << args.instance << ": target " << tid << " " << args.ip << ":" << args.port << " "
                  << args.name << " added\n";
    return kExitOk;
}

// Logs the target's session out, then saves the entry with State 0, which
// removes it from the saved targets in flash.
int RunRemoveTarget(const Context& context, std::uint32_t instance, std::uint32_t index) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_UINT32 memoryEntries = 0, flashEntries = 0, chap = 0, reserved = 0;
    HXGetMaxDDBsCHAP(adapter.handle(), &memoryEntries, &flashEntries, &chap, &reserved);
    // The limit comes from the adapter, so this check has to follow the open. The larger table
    // counts, since an entry may be in either: with 512 and 256 entries, 511 is accepted and 512
    // refused.
    if (index >= std::max(memoryEntries, flashEntries)) {
        std::cerr << "hxcli: target index " << index << " is beyond the adapter's " << std::max(memoryEntries, flashEntries)
                  << " entries\n";
        return kExitUsage;
    }
    DDB_ENTRY entry{};
    // Reads the present entry because its State decides on the logout, and because the same record
    // is written back below with State changed.
    if (HX_UINT32 rc = HXGetDDBEntry(adapter.handle(), &entry, index); rc != 0) return Failed("read target entry", rc);
    // An entry with State 0 is not logged out and goes straight to the save.
    if (entry.State != 0) {
        LOGOUT_REQ logout{};
        logout.TID = static_cast<HX_UINT16>(index);
        // A failed logout ends the command before the save, so the entry stays as it was and the
        // command can be run again.
        if (HX_UINT32 rc = HXSendiSCSILogout(adapter.handle(), &logout); rc != 0) return Failed("log the target out", rc);
    }
    entry.State = 0;
    if (HX_UINT32 rc = HXSetDDBEntry(adapter.handle(), &entry, index); rc != 0) return Failed("remove target entry", rc);
    if (context.out.json)
        PrintJson({{"instance", instance}, {"index", index}, {"removed", true}});
    else
        std::cout << "adapter " << instance << ": target " << index << " removed\n";
    return kExitOk;
}

}  // namespace

// Parsing a subcommand does not touch an adapter: its callback only stores the work in
// context.action, to be run later. The stored functions refer to context, which therefore has to
// outlive them.
void AddAdapterCommands(CLI::App& app, Context& context) {
    auto* list = app.add_subcommand("list", "List every adapter port");
    list->callback([&context] { context.action = [&context] { return RunList(context); }; });

    // Shared by show, targets, set-name and remove-target, which all bind their instance argument
    // to this one number. The callbacks hold copies of the pointer, which keeps the number alive
    // after this function returns, when the parser writes to it.
    auto instance = std::make_shared<std::uint32_t>(0);
    auto* show = app.add_subcommand("show", "Show one adapter port by its instance number");
    show->add_option("instance", *instance, "Instance number (see list)")->required();
    show->callback([&context, instance] { context.action = [&context, instance] { return RunShow(context, *instance); }; });

    auto* targets = app.add_subcommand("targets", "Show the target table of an adapter port");
    targets->add_option("instance", *instance, "Instance number")->required();
    targets->callback(
        [&context, instance] { context.action = [&context, instance] { return RunTargets(context, *instance); }; });

    // Holds its own instance number, apart from the shared one, so the action can pass all
    // arguments as one record.
    auto address = std::make_shared<AddressArgs>();
    auto* setAddress = app.add_subcommand("set-address", "Save the port's IP address, subnet mask and gateway");
    setAddress->add_option("instance", address->instance, "Instance number")->required();
    setAddress->add_option("--ip", address->ip, "IP address")->required();
    setAddress->add_option("--mask", address->mask, "Subnet mask");
    setAddress->add_option("--gateway", address->gateway, "Default gateway");
    setAddress->callback(
        [&context, address] { context.action = [&context, address] { return RunSetAddress(context, *address); }; });

    // On the heap for the same reason as instance: the option writes through a reference long
    // after this local pointer is gone.
    auto name = std::make_shared<std::string>();
    auto* setName = app.add_subcommand("set-name", "Save the port's iSCSI name");
    setName->add_option("instance", *instance, "Instance number")->required();
    setName->add_option("name", *name, "iSCSI name")->required();
    setName->callback([&context, instance, name] {
        context.action = [&context, instance, name] { return RunSetName(context, *instance, *name); };
    });

    auto target = std::make_shared<TargetArgs>();
    auto* addTarget = app.add_subcommand("add-target", "Add a target entry");
    addTarget->add_option("instance", target->instance, "Instance number")->required();
    addTarget->add_option("--ip", target->ip, "Target address")->required();
    // Not required: without the option the 3260 set in TargetArgs stays. The range is not checked
    // here but in RunAddTarget.
    addTarget->add_option("--port", target->port, "Target TCP port (default 3260)");
    addTarget->add_option("--name", target->name, "Target iSCSI name");
    addTarget->callback(
        [&context, target] { context.action = [&context, target] { return RunAddTarget(context, *target); }; });

    auto index = std::make_shared<std::uint32_t>(0);
    auto* removeTarget = app.add_subcommand("remove-target", "Remove a target entry");
    removeTarget->add_option("instance", *instance, "Instance number")->required();
    // This is the number that targets prints as INDEX and that add-target reports for a new entry.
    removeTarget->add_option("index", *index, "Target index (see targets)")->required();
    removeTarget->callback([&context, instance, index] {
        context.action = [&context, instance, index] { return RunRemoveTarget(context, *instance, *index); };
    });
}

}  // namespace hxcli
