// hxcli stats, ping, loopback, beacon, reset, logs, crash-record, core-dump
// and node: statistics, diagnostics, dumps and the port's node and targets
// through the public API.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/calendar_time.h"
#include "hxcli/context.h"
#include "hxcli/decode.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Formats the value as decimal digits. The largest 64-bit value takes 20 digits and the
// terminating null, so 24 bytes are enough.
std::string Hex64(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    return text;
}

// Reads the i-th 64-bit counter of a statistics record by byte offset, so records of different
// types can share one reader: i = 3 copies bytes 24 to 31. The caller must keep 8 * i + 8 within
// the record, because nothing is checked here. memcpy avoids any alignment or aliasing demand on
// the record's type.
std::uint64_t Counter(const void* record, std::size_t i) {
    std::uint64_t v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t*>(record) + 8 * i, 8);
    return v;
}

// The iSCSI counters in the form of the adapter's model.
HX_UINT32 IscsiCounters(HX_UINT32 h, HX_UINT32 model, std::vector<std::uint64_t>& out) {
    // Emptied first, so a failed read leaves the caller with no counters rather than those of an
    // earlier call.
    out.clear();
    // These two models share the short form of 35 counters, which is 280 bytes of the record.
    if (model == 0x6110 || model == 0x6122) {
        HX_ISCSI_STATS s{};
        const HX_UINT32 rc = HXGetStatisticsiSCSI(h, &s);
        if (rc == 0)
            for (std::size_t i = 0; i < 35; ++i) out.push_back(Counter(&s, i));
        return rc;
    }
    // This model has its own record type and library call; 82 counters are taken from it, up to
    // byte 656.
    if (model == 0x6132) {
        HX_ISCSI_STATS_6132 s{};
        const HX_UINT32 rc = HXGetStatisticsiSCSI6132(h, &s);
        if (rc == 0)
            for (std::size_t i = 0; i < 82; ++i) out.push_back(Counter(&s, i));
        return rc;
    }
    // Every model not matched above ends here, so a new model with a different record needs its
    // own branch before this point.
    HX_ISCSI_STATS_6B42 s{};
    const HX_UINT32 rc = HXGetStatisticsiSCSI6B42(h, &s);
    if (rc == 0)
        for (std::size_t i = 0; i < 82; ++i) out.push_back(Counter(&s, i));
    return rc;
}

// Reads both sets of counters before any clearing, so with reset the output shows the values from
// before the clear. A failure in any checked read or clear returns before anything is printed to
// standard output, even if the general counters were already cleared by then.
int RunStats(const Context& context, std::uint32_t instance, bool reset) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    HX_UINT32 model = 0;
    HXGetHBAModel(h, &model);
    HX_GEN_STATS gen{};
    if (HX_UINT32 rc = HXGetStatisticsGen(h, &gen); rc != 0) return Failed("general statistics", rc);
    std::vector<std::uint64_t> iscsi;
    if (HX_UINT32 rc = IscsiCounters(h, model, iscsi); rc != 0) return Failed("iSCSI statistics", rc);
    // Must stay after both reads; clearing earlier would show freshly cleared counters. The two
    // sets are cleared by separate calls, general first, so a failure in the second leaves the
    // general set cleared.
    if (reset) {
        if (HX_UINT32 rc = HXResetStatisticsGen(h, nullptr); rc != 0) return Failed("clearing the general statistics", rc);
        if (HX_UINT32 rc = HXResetStatisticsiSCSI(h, nullptr); rc != 0) return Failed("clearing the iSCSI statistics", rc);
    }
    std::vector<std::uint64_t> general;
    // Seven counters, the first 56 bytes of the record, go out under their index, as they have no
    // names here.
    for (std::size_t i = 0; i < 7; ++i) general.push_back(Counter(&gen, i));
    if (context.out.json) {
        PrintJson({{"instance", instance}, {"general", general}, {"iscsi", iscsi}, {"cleared", reset}});
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows;
    // General counters are listed even when they are 0; only the iSCSI rows below are filtered,
    // and they keep their original index, so gaps in the COUNTER column are normal. JSON output
    // carries all values, zeros included.
    for (std::size_t i = 0; i < general.size(); ++i) rows.push_back({"general", std::to_string(i), Hex64(general[i])});
    for (std::size_t i = 0; i < iscsi.size(); ++i)
        if (iscsi[i] != 0) rows.push_back({"iscsi", std::to_string(i), Hex64(iscsi[i])});
    PrintTable({"SET", "COUNTER", "VALUE"}, rows);
    std::cout << "(iSCSI counters that are 0 are not shown)\n";
    if (reset) std::cout << "Counters cleared.\n";
    return kExitOk;
}

// Sends the pings one after another and keeps going after a failed one. Both arguments are checked
// before the adapter is opened, so a usage error never reaches the hardware. Text output appears
// ping by ping, while JSON comes as one document at the end.
int RunPing(const Context& context, std::uint32_t instance, const std::string& address, std::uint32_t count) {
    HX_DIAG_PING target{};
    // ParseAddress also fills the ping target, so this is both the check and the conversion; the
    // same target is reused for every ping.
    if (!ParseAddress(address, target.IPAddr)) {
        std::cerr << "hxcli: " << address << " is not an IPv4 or IPv6 address\n";
        return kExitUsage;
    }
    // The count is unsigned, so 0 is the only value below the range that has to be refused.
    if (count == 0 || count > 1000) {
        std::cerr << "hxcli: --count must be 1 to 1000\n";
        return kExitUsage;
    }
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    nlohmann::json results = nlohmann::json::array();
    std::uint32_t answered = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const HX_UINT32 rc = HXDiagPing(adapter.handle(), &target, 0);
        if (rc == 0) ++answered;
        // Sequence numbers start at 1. A failed ping is recorded too, so the results array always
        // has exactly count entries.
        results.push_back({{"sequence", i + 1}, {"status", rc}, {"statusText", HXGetErrorStringiSCSI(rc)}});
        if (!context.out.json) {
            if (rc == 0)
                std::cout << "reply from " << address << ": seq=" << i + 1 << '\n';
            else
                std::cout << "no reply from " << address << ": seq=" << i + 1 << " (" << HXGetErrorStringiSCSI(rc)
                          << ")\n";
        }
    }
    if (context.out.json)
        PrintJson({{"instance", instance}, {"address", address}, {"sent", count}, {"answered", answered},
                   {"results", results}});
    else
        std::cout << count << " sent, " << answered << " answered\n";
    // One reply is enough for success: 3 sent and 1 answered gives kExitOk, and only 0 answered
    // gives kExitFailed. A script that needs every reply must compare sent with answered.
    return answered > 0 ? kExitOk : kExitFailed;
}

// Runs a single test and reports the result in two ways. In JSON a failed test is still a complete
// document on standard output, with passed false and the status, whereas text output hands the
// failure to Failed. Only a status of 0 counts as passed.
int RunLoopback(const Context& context, std::uint32_t instance, bool external) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 rc = HXPerformLoopBackTest(adapter.handle(), external ? HX_LOOPBACK_EXTERNAL : HX_LOOPBACK_INTERNAL);
    const char* kind = external ? "external" : "internal";
    if (context.out.json) {
        PrintJson({{"instance", instance}, {"test", kind}, {"passed", rc == 0}, {"status", rc},
                   {"statusText", HXGetErrorStringiSCSI(rc)}});
        // The exit code must carry the failure here as well, since the JSON branch never gets to
        // Failed.
        return rc == 0 ? kExitOk : kExitFailed;
    }
    if (rc != 0) return Failed(std::string(kind) + " loopback test failed", rc);
    std::cout << "The " << kind << " loopback test passed.\n";
    return kExitOk;
}

// Accepts exactly "on" or "off", in lower case. The option's own check on the command line refuses
// other words first; the test here keeps the function correct for any other caller, since the call
// below would treat every word except "on" as off.
int RunBeacon(const Context& context, std::uint32_t instance, const std::string& state) {
    if (state != "on" && state != "off") {
        std::cerr << "hxcli: beacon takes on or off\n";
        return kExitUsage;
    }
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 rc = HXSetBeaconing(adapter.handle(), state == "on" ? 1 : 0);
    if (rc != 0) return Failed("beacon " + state, rc);
    if (context.out.json)
        PrintJson({{"instance", instance}, {"beacon", state}});
    else
        std::cout << "Beacon " << state << ".\n";
    return kExitOk;
}

// Works in two steps: without yes it only explains the effect and returns kExitUsage, before the
// adapter is even opened. Keep this test first, so that a command typed without --yes cannot
// disturb sessions.
int RunReset(const Context& context, std::uint32_t instance, bool yes) {
    if (!yes) {
        std::cerr << "hxcli: resetting adapter " << instance
                  << " ends every session of the port; the saved settings stay. Repeat with --yes to reset it.\n";
        return kExitUsage;
    }
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    if (HX_UINT32 rc = HXResetHBA(adapter.handle(), nullptr); rc != 0) return Failed("reset", rc);
    if (context.out.json)
        PrintJson({{"instance", instance}, {"reset", true}});
    else
        std::cout << "Adapter " << instance << " was reset.\n";
    return kExitOk;
}

// Gives two lower-case digits per byte without separators: the bytes 0x0a and 0xff become "0aff".
// With n = 0 the result is an empty string.
std::string HexBytes(const HX_UINT8* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes are unsigned, so each one prints as exactly two digits, which with the null
        // fits in b.
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Reads log 1 and then log 2 into buffers allocated at their full entry counts. The two failures
// are handled differently: without log 1 the command stops, while a log 2 error is held back until
// whatever was read has been printed.
int RunLogs(const Context& context, std::uint32_t instance) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    std::vector<HX_LOG1_ENTRY> log1(HX_LOG1_ENTRIES);
    HX_UINT32 count1 = 0;
    if (HX_UINT32 rc = HXGetLogs(adapter.handle(), HX_LOG_TYPE_1, &count1, log1.data()); rc != 0)
        return Failed("log 1", rc);
    // Sized with the GEN2 entry count; the call below is given no buffer size, so the vector has
    // to be large enough beforehand.
    std::vector<HX_LOG2_ENTRY> log2(HX_LOG2_ENTRIES_GEN2);
    HX_UINT32 count2 = 0;
    // The status is kept instead of returned, so that the log 1 entries still reach the user.
    const HX_UINT32 rc2 = HXGetLogs(adapter.handle(), HX_LOG_TYPE_2, &count2, log2.data());
    nlohmann::json j1 = nlohmann::json::array(), j2 = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    // The count comes from the library, so the loop is also bounded by the buffer; a larger count
    // can't lead to a read past the end. The log 2 loop does the same.
    for (HX_UINT32 i = 0; i < count1 && i < log1.size(); ++i) {
        j1.push_back(HexBytes(log1[i].Data, sizeof log1[i].Data));
        rows.push_back({"1", std::to_string(i), HexBytes(log1[i].Data, sizeof log1[i].Data)});
    }
    for (HX_UINT32 i = 0; i < count2 && i < log2.size(); ++i) {
        const HX_LOG2_ENTRY& e = log2[i];
        const HX_UINT32 w0 = e.Word0, w20 = e.Word20;
        const HX_UINT16 w24 = e.Word24;
        j2.push_back({{"word0", w0}, {"word20", w20}, {"word24", w24}, {"byte27", e.Byte27}});
        char text[64];
        // Three words and a byte in fixed-width hex take 25 characters with the spaces. JSON
        // carries the same four values as plain numbers instead.
        std::snprintf(text, sizeof text, "%08x %08x %04x %02x", w0, w20, w24, e.Byte27);
        rows.push_back({"2", std::to_string(i), text});
    }
    if (context.out.json) {
        PrintJson({{"instance", instance}, {"log1", j1}, {"log2", j2}, {"log2Status", rc2}});
    } else {
        PrintTable({"LOG", "ENTRY", "DATA"}, rows);
    }
    // Comes after the output on purpose: the entries are on standard output and the exit code
    // still tells of the failure. In JSON the same status is also in log2Status.
    if (rc2 != 0) return Failed("log 2 (the entries before the failure are shown)", rc2);
    return kExitOk;
}

// A clearer word for a dump file that could not be written.
int DumpFailed(const std::string& what, const std::string& file, HX_UINT32 rc) {
    if (rc == HX_STATUS_FILE_ERROR) {
        // A bare name such as "core.bin" has an empty parent path and means the current folder, so
        // the folder test below is skipped for it. For "dumps/core.bin" the folder tested is
        // "dumps".
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        std::error_code ec;
        // The overload with an error code doesn't throw; a folder that can't be examined gives
        // false and is reported as not existing.
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::cerr << "hxcli: " << what << ": the folder " << folder.string() << " does not exist\n";
            return kExitFailed;
        }
        std::cerr << "hxcli: " << what << ": cannot write " << file
                  << " (a link, not a regular file, or not yours to write)\n";
        return kExitFailed;
    }
    // Statuses other than HX_STATUS_FILE_ERROR are not about the file, so they get the general
    // message.
    return Failed(what, rc);
}

// Shared by the crash record and the core dump, and printed in text output only; JSON output
// carries no such note.
constexpr const char* kSecretsNote =
    "The file holds adapter memory, which may include the CHAP secrets of the port; it is readable and "
    "writable by you only (mode 0600). Keep it that way.";

int RunCrashRecord(const Context& context, std::uint32_t instance, const std::string& file) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    // The library writes the file itself from the path, so a failure can come from the adapter or
    // from the file system; DumpFailed tells the two apart.
    if (HX_UINT32 rc = HXGetCrashRecord(adapter.handle(), file.c_str()); rc != 0)
        return DumpFailed("crash record", file, rc);
    if (context.out.json) {
        // The size is a fixed 4096 here, not measured from the file as RunCoreDump does.
        PrintJson({{"instance", instance}, {"file", file}, {"bytes", 4096}});
    } else {
        std::cout << "Crash record written to " << file << " (4096 bytes).\n" << kSecretsNote << '\n';
    }
    return kExitOk;
}

// State that RunCoreDump hands to ShowProgress through the context pointer. It has to outlive the
// library call, which it does as a local of RunCoreDump.
struct Progress {
    bool show = false;
    // Starts at 101, a percentage that can't occur while done is at most total, so the first
    // report is printed even at 0%.
    HX_UINT32 lastPercent = 101;
};

// Redraws one line on standard error, so standard output stays free for the result. With a known
// total it prints only when the whole percentage changes; with a total of 0 it can't work out a
// percentage and prints the amount at every call.
void HXM_CALL ShowProgress(HX_UINT32 done, HX_UINT32 total, void* context) {
    auto* p = static_cast<Progress*>(context);
    if (!p->show) return;
    const double mib = 1024.0 * 1024.0;
    if (total != 0) {
        // The product is taken in 64 bits: 100 MiB is 104857600 bytes, and times 100 that is
        // 10485760000, more than 32 bits hold.
        const HX_UINT32 percent = static_cast<HX_UINT32>(static_cast<std::uint64_t>(done) * 100 / total);
        if (percent == p->lastPercent) return;
        p->lastPercent = percent;
        std::fprintf(stderr, "\rcore dump: %.1f of %.1f MiB (%u%%)", done / mib, total / mib, percent);
    } else {
        std::fprintf(stderr, "\rcore dump: %.1f MiB", done / mib);
    }
    // The line has no newline yet, so it is flushed explicitly to appear at once.
    std::fflush(stderr);
}

// Lets the library write the file and report through ShowProgress, then measures the finished
// file. An adapter without a dump gets its own message, as that is an ordinary state and not a
// failure of the file or the call.
int RunCoreDump(const Context& context, std::uint32_t instance, const std::string& file) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    Progress progress;
    // Text output always shows progress. With JSON it shows only when standard error is a
    // terminal, so logs that capture standard error don't fill with redrawn lines.
    progress.show = isatty(fileno(stderr)) != 0 || !context.out.json;
    const HX_UINT32 rc = HXGetCoreDumpWithProgress(adapter.handle(), file.c_str(), ShowProgress, &progress);
    // Ends the line that ShowProgress keeps rewriting with a carriage return; otherwise the next
    // message would start in the middle of it. It must come before every message below.
    if (progress.show) std::fputc('\n', stderr);
    if (rc == HX_STATUS_NO_CORE_DUMP) {
        std::cerr << "hxcli: adapter " << instance << " holds no core dump (nor does the other port of its board)\n";
        return kExitFailed;
    }
    if (rc != 0) return DumpFailed("core dump", file, rc);
    std::error_code ec;
    // The call without exceptions is used because the dump is already written: if its size can't
    // be read, the command still succeeds and reports 0 bytes.
    const auto size = std::filesystem::file_size(file, ec);
    if (context.out.json) {
        PrintJson({{"instance", instance}, {"file", file}, {"bytes", ec ? 0 : size}});
    } else {
        std::cout << "Core dump written to " << file << " (" << (ec ? 0 : size) << " bytes).\n" << kSecretsNote << '\n';
    }
    return kExitOk;
}

std::string Text(const HX_UINT8* p, std::size_t n) { return Field(reinterpret_cast<const char*>(p), n); }

// Always copies 16 bytes, whatever the address type, so the source must be at least that long; the
// type then tells AddressText how to read them.
std::string AddressOf(const HX_UINT8* bytes, HX_UINT16 type) {
    ISCSIIPADDR a{};
    std::memcpy(a.IPAddress, bytes, 16);
    a.Type = type;
    return AddressText(a);
}

// Collects what the port can tell about itself. Only the adapter and its node properties are
// required; every later query keeps its own status, and a failed one just leaves its part out of
// the output. Targets are gathered once into both a JSON array and table rows.
int RunNode(const Context& context, std::uint32_t instance) {
    Adapter adapter(instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    HX_NODE_PROPERTY node{};
    if (HX_UINT32 rc = HXGetHbaDeviceNodePropertyiSCSI(h, &node); rc != 0) return Failed("node", rc);
    HX_FW_STATE_PROPS state{};
    const HX_UINT32 stateRc = HXGetHbaFWStateProps(h, &state);
    HX_FW_BOOT_TIME boot{};
    const HX_UINT32 bootRc = HXGetFWBootTime(h, &boot);
    HX_UINT8 iscsiMac[6] = {}, netMac[6] = {};
    const HX_UINT32 iscsiRc = HXGetiSCSIMac(h, iscsiMac);
    // The selector is derived from the node properties read above: port number 1 passes 1, any
    // other number passes 0. This query therefore can't move ahead of that one.
    const HX_UINT32 netRc = HXGetNetworkMac(h, node.PortNumber == 1 ? 1 : 0, netMac);

    nlohmann::json targets = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    TARGET_ID_LIST map{};
    // Tells the library how much room the map has before the call; afterwards the field is read as
    // the number of entries.
    map.NumEntries = sizeof map.TargetMap;
    if (HXGetTargetIDList(h, &map) == 0) {
        // The returned number is capped at the map's size, so the loop can't index past it.
        const HX_UINT32 limit = std::min<HX_UINT32>(map.NumEntries, sizeof map.TargetMap);
        for (HX_UINT32 tid = 0; tid < limit; ++tid) {
            // Only entries with the TARGET_MAP_RAM bit are listed. The index stays the target's
            // own number, so the list may skip numbers.
            if ((map.TargetMap[tid] & TARGET_MAP_RAM) == 0) continue;
            HX_DISC_PORTAL_PROPERTY portal{};
            HX_DISC_NODE_PROPERTY disc{};
            const HX_UINT32 prc = HXGetDiscPortalPropertyiSCSI(h, 0, tid, 0, &portal);
            const HX_UINT32 nrc = HXGetDiscNodePropertyiSCSI(h, 0, tid, 0, &disc);
            const HX_UINT16 type = portal.AddressType;
            // 0xFFFF marks a target that is not logged in. If the node query failed, the zeroed
            // record would look logged in, which is why each use below tests nrc first.
            const bool loggedIn = disc.Node326 != 0xFFFF;
            const std::string address = prc == 0 ? AddressOf(portal.IPAddress, type) : "?";
            const std::string name = nrc == 0 ? Text(disc.TargetName, sizeof disc.TargetName) : "?";
            // A target whose queries fail stays in the list with "?" for what is unknown. The
            // status holds the portal error if there is one, else the node error, and is 0 when
            // both queries worked.
            targets.push_back({{"index", tid}, {"address", address}, {"portal", Text(portal.Portal22, sizeof portal.Portal22)},
                               {"name", name}, {"loggedIn", nrc == 0 && loggedIn},
                               {"status", prc != 0 ? prc : nrc}});
            rows.push_back({std::to_string(tid), address, name, nrc == 0 ? (loggedIn ? "yes" : "no") : "?"});
        }
    }
    // If the state query failed, this comes from a zeroed record; it is used only where stateRc is
    // 0.
    const bool linkUp = (state.linkStatus & HX_LINK_UP) != 0;
    const std::string name = HXCLI_TEXT_OF(node, iSCSIName);
    if (context.out.json) {
        nlohmann::json j = {{"instance", instance},
                            {"iscsiName", name},
                            {"portNumber", node.PortNumber},
                            {"portCount", node.PortCount},
                            {"pciFunction", node.PCIFunction},
                            {"pciFunctionCount", node.PCIFunctionCount},
                            {"targets", targets}};
        // Keys of failed queries are absent rather than null, so a reader of the JSON must test
        // for them.
        if (stateRc == 0)
            j["firmwareState"] = {{"fwState", state.fwState}, {"dhcpState", state.dhcpState},
                                  {"linkUp", linkUp}, {"speedDuplex", state.flwDupLSpeed}};
        if (bootRc == 0) j["bootTime"] = {{"seconds", boot.Seconds}, {"milliseconds", boot.Milliseconds}};
        if (iscsiRc == 0) j["iscsiMac"] = MacText(iscsiMac);
        if (netRc == 0) j["networkMac"] = MacText(netMac);
        PrintJson(j);
        return kExitOk;
    }
    std::vector<std::pair<std::string, std::string>> fields = {
        {"iSCSI name", name},
        {"Port", std::to_string(node.PortNumber) + " of " + std::to_string(node.PortCount)},
        {"PCI function", std::to_string(node.PCIFunction) + " of " + std::to_string(node.PCIFunctionCount)},
    };
    if (stateRc == 0) {
        fields.push_back({"Firmware state", Hex(state.fwState, 4)});
        // JSON gives the raw speed word, while text output decodes it into words such as "up, 1
        // Gb/s full duplex".
        fields.push_back({"Link", LinkText(linkUp, DecodeLinkSpeed(state.flwDupLSpeed))});
        fields.push_back({"Address state", DhcpStateText(state.dhcpState)});
    }
    // The start time is shown in UTC to the second; the milliseconds appear only in JSON.
    if (bootRc == 0) {
        char text[64];
        const std::time_t t = static_cast<std::time_t>(boot.Seconds);
        std::tm tm{};
        UtcCalendar(t, tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
        fields.push_back({"Firmware started", text});
    }
    if (iscsiRc == 0) fields.push_back({"iSCSI MAC", MacText(iscsiMac)});
    if (netRc == 0) fields.push_back({"Network MAC", MacText(netMac)});
    PrintFields(fields);
    // Without targets the table is left out altogether, headings included.
    if (!rows.empty()) {
        std::cout << '\n';
        PrintTable({"TARGET", "PORTAL", "NAME", "LOGGED IN"}, rows);
    }
    return kExitOk;
}

}  // namespace

// Registers the commands and binds their options. Parsing runs nothing: each callback only stores
// an action in the context, to be called later. The option values live in shared pointers that the
// lambdas copy, because they must outlast this function, whereas the context is captured by
// reference and must itself outlive the stored action.
void AddDiagCommands(CLI::App& app, Context& context) {
    // One value serves every command here, as each of them takes an instance number.
    auto instance = std::make_shared<std::uint32_t>(0);

    auto reset = std::make_shared<bool>(false);
    auto* stats = app.add_subcommand("stats", "Show the adapter port's counters");
    stats->add_option("instance", *instance, "Instance number")->required();
    stats->add_flag("--reset", *reset, "Clear the counters after showing them");
    // The inner lambda reads the values when the action runs, not when it is stored, so it sees
    // what the parser filled in. The commands below follow the same pattern.
    stats->callback([&context, instance, reset] {
        context.action = [&context, instance, reset] { return RunStats(context, *instance, *reset); };
    });

    auto address = std::make_shared<std::string>();
    auto count = std::make_shared<std::uint32_t>(1);
    auto* ping = app.add_subcommand("ping", "Ping an address from the adapter port");
    ping->add_option("instance", *instance, "Instance number")->required();
    ping->add_option("address", *address, "IPv4 or IPv6 address")->required();
    ping->add_option("--count", *count, "Pings to send (default 1)");
    ping->callback([&context, instance, address, count] {
        context.action = [&context, instance, address, count] { return RunPing(context, *instance, *address, *count); };
    });

    auto external = std::make_shared<bool>(false);
    auto* loopback = app.add_subcommand("loopback", "Run the port's loopback test (internal unless --external)");
    loopback->add_option("instance", *instance, "Instance number")->required();
    loopback->add_flag("--external", *external, "Through the cable and a loopback plug");
    loopback->callback([&context, instance, external] {
        context.action = [&context, instance, external] { return RunLoopback(context, *instance, *external); };
    });

    auto state = std::make_shared<std::string>();
    auto* beacon = app.add_subcommand("beacon", "Switch the port's identification beacon on or off");
    beacon->add_option("instance", *instance, "Instance number")->required();
    // Other words are refused during parsing, before an action is stored.
    beacon->add_option("state", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    beacon->callback([&context, instance, state] {
        context.action = [&context, instance, state] { return RunBeacon(context, *instance, *state); };
    });

    auto yes = std::make_shared<bool>(false);
    auto* resetCmd = app.add_subcommand("reset", "Reset the adapter (ends its sessions; saved settings stay)");
    resetCmd->add_option("instance", *instance, "Instance number")->required();
    resetCmd->add_flag("--yes", *yes, "Reset without asking again");
    resetCmd->callback([&context, instance, yes] {
        context.action = [&context, instance, yes] { return RunReset(context, *instance, *yes); };
    });

    auto* logs = app.add_subcommand("logs", "Show the firmware's event logs");
    logs->add_option("instance", *instance, "Instance number")->required();
    logs->callback([&context, instance] { context.action = [&context, instance] { return RunLogs(context, *instance); }; });

    // Shared by crash-record and core-dump, which both require --out.
    auto file = std::make_shared<std::string>();
    auto* crash = app.add_subcommand("crash-record", "Write the firmware's crash record to a file (model 6110)");
    crash->add_option("instance", *instance, "Instance number")->required();
    crash->add_option("--out", *file, "File to write (created mode 0600, replaced if it exists)")->required();
    crash->callback([&context, instance, file] {
        context.action = [&context, instance, file] { return RunCrashRecord(context, *instance, *file); };
    });

    auto* core = app.add_subcommand("core-dump", "Write the firmware's core dump to a file, with progress");
    core->add_option("instance", *instance, "Instance number")->required();
    core->add_option("--out", *file, "File to write (created mode 0600, replaced if it exists)")->required();
    core->callback([&context, instance, file] {
        context.action = [&context, instance, file] { return RunCoreDump(context, *instance, *file); };
    });

    auto* node = app.add_subcommand("node", "Show the port's node, targets, firmware state, start time and MACs");
    node->add_option("instance", *instance, "Instance number")->required();
    node->callback([&context, instance] { context.action = [&context, instance] { return RunNode(context, *instance); }; });
}

}  // namespace hxcli
