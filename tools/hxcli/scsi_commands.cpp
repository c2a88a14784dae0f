// hxcli discover and scsi: Send Targets discovery behind a portal, and SCSI
// commands (INQUIRY, REPORT LUNS, READ CAPACITY) to a LUN of a target entry.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxcli/output.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

constexpr std::uint16_t kSendTargetsPort = 3260;  // the firmware's default entry
// Capacity of the result buffer in RunDiscover, and so the most targets one discovery can list.
constexpr HX_UINT32 kMaxDiscovered = 256;

struct DiscoverArgs {
    std::uint32_t instance = 0;
    std::string portal;
};

struct ScsiArgs {
    std::uint32_t instance = 0;
    std::string command;
    std::uint32_t target = 0;
    std::uint32_t lun = 0;
};

// Reads a fixed-width text field that need not end in a NUL: strnlen stops at the first NUL or at
// size, whichever comes first. Trailing spaces, the usual padding of SCSI text fields, are then
// dropped, so a blank field gives an empty string.
std::string Trimmed(const HX_UINT8* text, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// "ADDR", "ADDR:PORT", "[V6]" or "[V6]:PORT".
bool SplitPortal(const std::string& text, std::string& host, std::uint32_t& port) {
    // Set first, so that every form without a port leaves the default in place.
    port = kSendTargetsPort;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:3260" the bracket closes at index 4, so the host is the 3 characters from
        // index 1, "::1", and the port text starts at index 6.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            portText = text.substr(close + 2);
        }
    } else if (const auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        // Reached only with exactly one colon in the text. Two or more colons mean a bare IPv6
        // address, which the else branch takes whole as the host.
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        host = text;
    }
    return portText.empty() || ParseNumber(portText, port);
}

// Maps the 5-bit peripheral device type of the INQUIRY data to a short name. The table covers 0x00
// to 0x0F by index; above it only 0x1F has a name, and the rest give "?".
const char* DeviceTypeName(unsigned type) {
    static const char* const kNames[] = {"disk",      "tape",    "printer", "processor", "write-once", "cd/dvd",
                                         "scanner",   "optical", "changer", "comm",      "?",          "?",
                                         "raid",      "enclosure", "rbc",   "card reader"};
    if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
    return type == 0x1F ? "none" : "?";
}

std::string ReadableSize(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at unit 6, the last entry of the table. 1536 bytes become "1.5 KiB", and the largest
    // 64-bit value, which rounds to 2^64 as a double, becomes "16.0 EiB".
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

int RunDiscover(const Context& context, const DiscoverArgs& args) {
    std::string host;
    std::uint32_t port = 0;
    ISCSIIPADDR portal{};
    if (!SplitPortal(args.portal, host, port) || !ParseAddress(host, portal)) {
        std::cerr << "hxcli: discover: --portal takes ADDR[:PORT] (IPv6 as [ADDR]:PORT)\n";
        return kExitUsage;
    }
    // The port is not among the arguments of the discovery call, so another one is refused here,
    // before the adapter is opened, instead of being silently ignored.
    if (port != kSendTargetsPort) {
        std::cerr << "hxcli: discover: the adapter logs in to port " << kSendTargetsPort
                  << " of the portal (its default target entry); another port cannot be chosen\n";
        return kExitUsage;
    }
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_UINT32 words[4];
    // Copies 16 bytes of the address as they lie in memory, without swapping, into the four words
    // the call takes.
    std::memcpy(words, portal.IPAddress, sizeof words);
    std::vector<DISCOVERED_TARGET> found(kMaxDiscovered);
    // Holds the buffer's capacity going in and the number of targets coming out, which can exceed
    // the capacity.
    HX_UINT32 count = kMaxDiscovered;
    const HX_UINT32 rc = HXSetSendTarget(adapter.handle(), words[0], words[1], words[2], words[3], portal.Type, 0, 0,
                                         found.data(), &count);
    // A buffer that is too small still leaves usable entries, so that status goes on to print what
    // did fit, with a note at the end.
    if (rc != 0 && rc != HX_STATUS_BUFFER_TOO_SMALL) return Failed("discovery at " + args.portal, rc);
    // Without the clamp, a count above the capacity would grow the vector with blank entries that
    // would be printed as targets.
    found.resize(std::min(count, kMaxDiscovered));
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    for (const DISCOVERED_TARGET& t : found) {
        const std::string name = Trimmed(t.TargetName, sizeof t.TargetName);
        const HX_UINT32 tcpPort = t.TCPPort, tag = t.TPGID;
        list.push_back({{"name", name}, {"address", AddressText(t.TargetAddr)}, {"port", tcpPort}, {"tpgt", tag}});
        rows.push_back({name, AddressText(t.TargetAddr), std::to_string(tcpPort), std::to_string(tag)});
    }
    if (context.out.json)
        PrintJson(list);
    else
        PrintTable({"NAME", "ADDRESS", "PORT", "TPGT"}, rows);
    // Goes to standard error so that the JSON on standard output stays parseable.
    if (rc == HX_STATUS_BUFFER_TOO_SMALL)
        std::cerr << "hxcli: discover: " << count << " targets found, " << kMaxDiscovered << " shown\n";
    return kExitOk;
}

int RunInquiry(const Context& context, const Adapter& adapter, const HX_SCSI_ADDRESS& address) {
    // 36 bytes is the length of standard INQUIRY data up to the end of the revision field: vendor
    // at 8, product at 16 and revision at 32.
    HX_UINT8 data[36] = {};
    HX_UINT8 sense[32] = {};
    const HX_UINT32 rc = HXSendScsiInquiryCmdiSCSI(adapter.handle(), &address, data, sizeof data, sense, sizeof sense);
    if (rc != 0) return Failed("INQUIRY", rc);
    // Byte 0 holds the device type in its low five bits and the peripheral qualifier in the upper
    // three. 0x7F, for example, splits into type 0x1F, shown as "none", and qualifier 3.
    const unsigned type = data[0] & 0x1F;
    const std::string vendor = Trimmed(data + 8, 8), product = Trimmed(data + 16, 16), revision = Trimmed(data + 32, 4);
    if (context.out.json) {
        PrintJson({{"vendor", vendor},
                   {"product", product},
                   {"revision", revision},
                   {"deviceType", type},
                   {"deviceTypeName", DeviceTypeName(type)},
                   {"qualifier", data[0] >> 5}});
    } else {
        PrintFields({{"Vendor", vendor},
                     {"Product", product},
                     {"Revision", revision},
                     {"Device type", std::string(DeviceTypeName(type)) + " (" + Hex(type, 2) + ")"}});
    }
    return kExitOk;
}

int RunLuns(const Context& context, const Adapter& adapter, const HX_SCSI_ADDRESS& address) {
    // An 8-byte header followed by room for 256 entries of 8 bytes each, 2056 bytes in all.
    std::vector<HX_UINT8> data(8 + 8 * 256, 0);
    HX_UINT8 sense[32] = {};
    const HX_UINT32 rc = HXSendScsiReportLunsCmdiSCSI(adapter.handle(), &address, data.data(),
                                                      static_cast<HX_UINT32>(data.size()), sense, sizeof sense);
    // Two nonzero statuses still come with a list to show: one built by the library, reported in
    // the JSON as builtByScan, and one cut to the buffer.
    if (rc != 0 && rc != HX_STATUS_DATA_BUILT_BY_API && rc != HX_STATUS_BUFFER_TOO_SMALL) return Failed("REPORT LUNS", rc);
    // The header starts with the list length in bytes, big-endian and not counting the header
    // itself. 00 00 00 18 is 24 bytes, so 3 entries.
    const std::uint32_t listLength = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                     (std::uint32_t{data[2]} << 8) | data[3];
    // The reported length may describe more entries than the buffer holds, so the loop is bounded
    // by the 256 that fit.
    const std::size_t entries = std::min<std::size_t>(listLength / 8, (data.size() - 8) / 8);
    nlohmann::json luns = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < entries; ++i) {
        const HX_UINT8* e = data.data() + 8 + 8 * i;
        // Peripheral (00b) and flat (01b) addressing: 14 bits of LUN.
        const unsigned lun = (static_cast<unsigned>(e[0] & 0x3F) << 8) | e[1];
        luns.push_back(lun);
        rows.push_back({std::to_string(lun)});
    }
    if (context.out.json)
        PrintJson({{"luns", luns}, {"builtByScan", rc == HX_STATUS_DATA_BUILT_BY_API}});
    else
        PrintTable({"LUN"}, rows);
    return kExitOk;
}

int RunCapacity(const Context& context, const Adapter& adapter, const HX_SCSI_ADDRESS& address) {
    HX_READ_CAPACITY_MB result{};
    const HX_UINT32 rc = HXSendReadMBCapacity(adapter.handle(), &address, &result);
    if (rc != 0) return Failed("READ CAPACITY", rc);
    const std::uint64_t lastLba = result.LastLBA, blockLength = result.BlockLength;
    // The last LBA counts from 0, hence the 1. The sum is made in 64 bits, so a last LBA of
    // 0xFFFFFFFF gives 4294967296 blocks instead of wrapping to 0.
    const std::uint64_t blocks = lastLba + 1;
    // Held at the largest 64-bit value when the product does not fit.
    const std::uint64_t shownBytes = blockLength != 0 && blocks > ~0ull / blockLength ? ~0ull : blocks * blockLength;
    if (context.out.json) {
        PrintJson({{"blocks", blocks},
                   {"blockLength", blockLength},
                   {"bytes", shownBytes},
                   {"capacityMB", result.CapacityMB},
                   {"size", ReadableSize(shownBytes)}});
    } else {
        PrintFields({{"Blocks", std::to_string(blocks)},
                     {"Block size", std::to_string(blockLength)},
                     {"Size", ReadableSize(shownBytes)}});
    }
    return kExitOk;
}

int RunScsi(const Context& context, const ScsiArgs& args) {
    // Checked before the casts to 16 bits below, which would turn 65536 into 0 and send the
    // command to a different target or LUN.
    if (args.target > 0xFFFF || args.lun > 0xFFFF) {
        std::cerr << "hxcli: scsi: --target and --lun are 0 to 65535\n";
        return kExitUsage;
    }
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_SCSI_ADDRESS address{0, static_cast<HX_UINT16>(args.target), static_cast<HX_UINT16>(args.lun)};
    if (args.command == "inquiry") return RunInquiry(context, adapter, address);
    if (args.command == "luns") return RunLuns(context, adapter, address);
    // Capacity is what remains, since the option check in AddScsiCommands admits only three names.
    // A new command needs a branch here as well as an entry there, or it would run as a capacity
    // query.
    return RunCapacity(context, adapter, address);
}

}  // namespace

void AddScsiCommands(CLI::App& app, Context& context) {
    // Shared ownership keeps the arguments alive after this function returns: the parser writes
    // into them later, and the stored lambdas read them. The context is captured by reference and
    // must outlive both.
    auto discover = std::make_shared<DiscoverArgs>();
    auto* d = app.add_subcommand("discover", "Discover the targets behind a portal (Send Targets, port 3260)");
    d->add_option("instance", discover->instance, "Instance number")->required();
    d->add_option("--portal", discover->portal, "Portal address")->required()->type_name("ADDR[:PORT]");
    // Parsing only stores the action; the command itself runs when the action is called.
    d->callback([&context, discover] { context.action = [&context, discover] { return RunDiscover(context, *discover); }; });

    auto scsi = std::make_shared<ScsiArgs>();
    auto* s = app.add_subcommand("scsi", "Send a SCSI command to a LUN of a target entry");
    s->add_option("instance", scsi->instance, "Instance number")->required();
    s->add_option("command", scsi->command, "inquiry, luns or capacity")
        ->required()
        ->check(CLI::IsMember({"inquiry", "luns", "capacity"}));
    s->add_option("--target", scsi->target, "Target entry index (see targets)")->required();
    s->add_option("--lun", scsi->lun, "LUN number (default 0)");
    s->callback([&context, scsi] { context.action = [&context, scsi] { return RunScsi(context, *scsi); }; });
}

}  // namespace hxcli
