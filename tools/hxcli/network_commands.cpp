// hxcli network N, dcbx N and isns N: the IPv6 neighbour-discovery tables,
// router solicitation, TCP window and link word; the DCBX settings and the
// local and peer DCBX data; the iSNS server and the targets it lists.
//
// Link word of first-series boards as hxcli sets it: bit 0 auto-negotiation,
// bit 1 flow control, bits 8-11 the speed (0 auto, 1 10 Mb/s, 2 100 Mb/s,
// 3 1 Gb/s); its other bits are kept.
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxcli/inet_headers.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Implements the network, dcbx and isns commands on one shared argument structure. A nested
// subcommand only sets the action word, and the parent's stored function later opens the adapter
// and branches on it. Table readers build JSON and text rows side by side from raw entry bytes,
// then print one of them. Link, DCBX and iSNS settings are read, altered and written back whole,
// so fields that were not named keep their values.
struct NetArgs {
    std::uint32_t instance = 0;
    // The default covers a command given without a nested subcommand, so "network 0" behaves like
    // "network 0 show".
    std::string action = "show";
    std::uint32_t size = 0;
    // A link command without --speed therefore sets auto; unlike the flow control bit, the old
    // speed is not kept.
    std::string speed = "auto";
    // Empty means that --flow was not given, and SetLink then leaves the flow control bit as it
    // was.
    std::string flow;
    std::string server;
    // Optional, so that RunDcbx can tell a given 0 from an option left out; a field that stays
    // empty keeps its value on the adapter.
    std::optional<std::uint32_t> mode, priority, bandwidth, remaining;
};

// Reads 16 bytes in network order, which the caller must provide. The buffer holds the longest
// IPv6 text with its terminator, and it is zeroed so that a failed conversion yields an empty
// text.
std::string V6Text(const HX_UINT8* a) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, a, text, sizeof text);
    return text;
}

int Neighbors(const Context& context, const Adapter& adapter) {
    std::vector<HX_NEIGHBOR_ENTRY> entries(HX_NEIGHBOR_CACHE_ENTRIES);
    // Goes in as the room in the vector and serves after the call as the number of entries to
    // show.
    HX_UINT32 count = HX_NEIGHBOR_CACHE_ENTRIES;
    if (HX_UINT32 rc = HXGetNeighborCache(adapter.handle(), 0, entries.data(), &count); rc != 0)
        return Failed("read the neighbour cache", rc);
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    for (HX_UINT32 i = 0; i < count; ++i) {
        // The entry is read by byte position: the address in bytes 0 to 15, the MAC address in 16
        // to 21, the state in 22 and the router flag in 23.
        const HX_UINT8* e = entries[i].Data;
        list.push_back({{"address", V6Text(e)}, {"mac", MacText(e + 16)}, {"state", e[22]}, {"router", e[23] != 0}});
        rows.push_back({V6Text(e), MacText(e + 16), std::to_string(e[22]), e[23] != 0 ? "yes" : ""});
    }
    // The comma expression prints and then yields kExitOk as the value returned; the same form
    // recurs through the rest of these commands.
    if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"neighbors", list}}), kExitOk;
    PrintTable({"ADDRESS", "MAC", "STATE", "ROUTER"}, rows);
    return kExitOk;
}

// Reads all three tables before it prints, so if one read fails the user gets an error and not a
// partial list.
int Routes(const Context& context, const Adapter& adapter) {
    const HX_UINT32 h = adapter.handle();
    std::vector<HX_DESTINATION_ENTRY> dests(HX_DESTINATION_CACHE_ENTRIES);
    // Like nr and np below, this is the capacity on the way in and the loop limit on the way out.
    HX_UINT32 nd = HX_DESTINATION_CACHE_ENTRIES;
    if (HX_UINT32 rc = HXGetDestinationCache(h, 0, dests.data(), &nd); rc != 0) return Failed("read the destination cache", rc);
    std::array<HX_ROUTER_ENTRY, HX_DEFAULT_ROUTER_ENTRIES> routers{};
    HX_UINT32 nr = HX_DEFAULT_ROUTER_ENTRIES;
    if (HX_UINT32 rc = HXGetDefaultRouterList(h, routers.data(), &nr); rc != 0) return Failed("read the default routers", rc);
    std::array<HX_PREFIX_ENTRY, HX_LOCAL_PREFIX_ENTRIES> prefixes{};
    HX_UINT32 np = HX_LOCAL_PREFIX_ENTRIES;
    if (HX_UINT32 rc = HXGetLocalPrefixList(h, prefixes.data(), &np); rc != 0) return Failed("read the local prefixes", rc);
    nlohmann::json j = {{"instance", adapter.instance()}, {"destinations", nlohmann::json::array()},
                        {"routers", nlohmann::json::array()}, {"prefixes", nlohmann::json::array()}};
    std::vector<std::vector<std::string>> rows;
    for (HX_UINT32 i = 0; i < nd; ++i) {
        const HX_UINT8* e = dests[i].Data;
        // The next hop follows the destination at byte 16, and the MTU sits in bytes 36 and 37,
        // low byte first: 0xDC, 0x05 gives 0x05DC, or 1500.
        const unsigned mtu = e[36] | (e[37] << 8);
        j["destinations"].push_back({{"destination", V6Text(e)}, {"nextHop", V6Text(e + 16)}, {"mtu", mtu}});
        rows.push_back({"destination", V6Text(e), "via " + V6Text(e + 16), "mtu " + std::to_string(mtu)});
    }
    for (HX_UINT32 i = 0; i < nr; ++i) {
        const HX_UINT8* e = routers[i].Data;
        // Low byte first as well: 0x08, 0x07 gives 0x0708, or 1800.
        const unsigned lifetime = e[16] | (e[17] << 8);
        j["routers"].push_back({{"address", V6Text(e)}, {"lifetime", lifetime}});
        rows.push_back({"default router", V6Text(e), "lifetime " + std::to_string(lifetime), ""});
    }
    for (HX_UINT32 i = 0; i < np; ++i) {
        const HX_UINT8* e = prefixes[i].Data;
        // In this entry the length comes first, in bytes 8 and 9, and the prefix starts at byte
        // 16. The two are joined in the usual form, so ::  with length 64 prints as ::/64.
        const unsigned length = e[8] | (e[9] << 8);
        j["prefixes"].push_back({{"prefix", V6Text(e + 16) + "/" + std::to_string(length)}});
        rows.push_back({"prefix", V6Text(e + 16) + "/" + std::to_string(length), "", ""});
    }
    if (context.out.json) return PrintJson(j), kExitOk;
    // The three kinds share one table, so rows without a next hop or an MTU carry empty cells to
    // keep four columns.
    PrintTable({"KIND", "ADDRESS", "", ""}, rows);
    return kExitOk;
}

// The three reads stand alone: one that fails does not hide the others. In JSON its key is left
// out, in text its status takes the place of the value, and the exit code is kExitOk in either
// case.
int ShowNetwork(const Context& context, const Adapter& adapter) {
    const HX_UINT32 h = adapter.handle();
    HX_UINT32 neighbors = 0, destinations = 0;
    const HX_UINT32 rcN = HXGetNeighborCacheSize(h, &neighbors);
    const HX_UINT32 rcD = HXGetDestinationCacheSize(h, &destinations);
    HX_UINT16 link = 0;
    const HX_UINT32 rcL = HXGetAutoNegFlowCntlLinkSpd(h, &link);
    if (context.out.json) {
        nlohmann::json j = {{"instance", adapter.instance()}};
        if (rcN == 0) j["neighbors"] = neighbors;
        if (rcD == 0) j["destinations"] = destinations;
        if (rcL == 0) j["linkWord"] = link;
        return PrintJson(j), kExitOk;
    }
    PrintFields({{"neighbour cache", rcN == 0 ? std::to_string(neighbors) + " in use" : StatusText(rcN)},
                 {"destination cache", rcD == 0 ? std::to_string(destinations) + " in use" : StatusText(rcD)},
                 {"link word", rcL == 0 ? Hex(link, 4) : StatusText(rcL)}});
    return kExitOk;
}

// Starts from the word the adapter holds, because the bits outside speed, auto-negotiation and
// flow control must go back unchanged.
int SetLink(const Context& context, const Adapter& adapter, const NetArgs& a) {
    HX_UINT16 word = 0;
    if (HX_UINT32 rc = HXGetAutoNegFlowCntlLinkSpd(adapter.handle(), &word); rc != 0) return Failed("read the link word", rc);
    const std::string speeds[4] = {"auto", "10", "100", "1000"};
    // One past the last index, meaning that no speed matched. The index of a matching text is
    // itself the speed code, so the order of the list matters.
    unsigned code = 4;
    for (unsigned i = 0; i < 4; ++i)
        if (a.speed == speeds[i]) code = i;
    // Refused before the write, so a mistyped speed leaves the adapter's word alone.
    if (code == 4) {
        std::cerr << "hxcli: --speed is auto, 10, 100 or 1000\n";
        return kExitUsage;
    }
    // The mask 0x0F01 clears the speed bits and the auto-negotiation bit, then both are set anew.
    // With 0x0103 and speed 100 (code 2), clearing leaves 0x0002 and the result is 0x0202; with
    // auto it is 0x0003. Flow control, bit 1, passes through untouched.
    word = static_cast<HX_UINT16>((word & ~0x0F01u) | (code << 8) | (code == 0 ? 1u : 0u));
    // If --flow was not given, neither this test nor the next one applies and bit 1 stays as read.
    if (a.flow == "on") word = static_cast<HX_UINT16>(word | 0x0002);
    if (a.flow == "off") word = static_cast<HX_UINT16>(word & ~0x0002u);
    if (HX_UINT32 rc = HXSetAutoNegFlowCntlLinkSpd(adapter.handle(), word); rc != 0) return Failed("write the link word", rc);
    if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"linkWord", word}}), kExitOk;
    std::cout << "adapter " << adapter.instance() << ": link word " << Hex(word, 4) << '\n';
    return kExitOk;
}

// Opens the adapter once and hands it to the helpers, which may count on its being open. An action
// that matches none of the tests ends in ShowNetwork.
int RunNetwork(const Context& context, const NetArgs& a) {
    Adapter adapter(a.instance);
    if (adapter.status() != 0) return adapter.Fail();
    if (a.action == "neighbors") return Neighbors(context, adapter);
    if (a.action == "routes") return Routes(context, adapter);
    if (a.action == "solicit") {
        HX_ROUTER_SOLICIT block{};
        if (HX_UINT32 rc = HXSendIPv6RouterSolic(adapter.handle(), block); rc != 0) return Failed("router solicitation", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"solicited", true}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": router solicitation sent\n";
        return kExitOk;
    }
    if (a.action == "tcp-window") {
        // The size is handed over as typed, and the messages below repeat that number without
        // reading it back from the adapter.
        if (HX_UINT32 rc = HXSetTCPMaxWindowSize(adapter.handle(), a.size); rc != 0) return Failed("set the TCP window", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"tcpMaxWindowSize", a.size}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": TCP window " << a.size << '\n';
        return kExitOk;
    }
    if (a.action == "link") return SetLink(context, adapter, a);
    return ShowNetwork(context, adapter);
}

// ----- DCBX -----

nlohmann::json BlockJson(const DCBX_TLV_BLOCK& b) {
    // The JSON carries the tables even when "valid" is false, so a reader must look at that flag
    // first; PrintBlock leaves them out in that case.
    nlohmann::json j = {{"valid", b.Valid != 0}, {"priorities", nlohmann::json::array()},
                        {"groups", nlohmann::json::array()}, {"applications", nlohmann::json::array()}};
    for (unsigned i = 0; i < 8; ++i)
        j["priorities"].push_back({{"priority", i}, {"group", b.Priorities[i][1]}, {"pfc", b.Priorities[i][2] != 0}});
    for (unsigned g = 0; g < 8; ++g)
        j["groups"].push_back({{"group", g}, {"bandwidth", b.Groups[g][1]}, {"priorities", b.Groups[g][2]}});
    // The second limit keeps the loop to eight entries even if the block reports a larger
    // AppCount.
    for (unsigned k = 0; k < b.AppCount && k < 8; ++k) {
        const HX_UINT8* e = b.AppEntries[k];
        // The protocol number is stored low byte first in bytes 4 and 5: 0x06, 0x89 gives 0x8906,
        // which JSON shows as decimal 35078. The priorities are a bit mask passed on as a plain
        // number.
        j["applications"].push_back({{"protocol", e[4] | (e[5] << 8)}, {"selector", e[6]}, {"priorities", e[1]}});
    }
    return j;
}

void PrintBlock(const char* name, const DCBX_TLV_BLOCK& b) {
    std::cout << name << (b.Valid != 0 ? "" : " (not available)") << '\n';
    if (b.Valid == 0) return;
    std::vector<std::vector<std::string>> rows;
    // One row joins two separate tables by index. Group and PFC belong to priority i, but the
    // bandwidth and the priority mask belong to group i. If priority 3 is in group 1, its
    // bandwidth stands in row 1 and not in row 3.
    for (unsigned i = 0; i < 8; ++i)
        rows.push_back({std::to_string(i), std::to_string(b.Priorities[i][1]), b.Priorities[i][2] != 0 ? "on" : "off",
                        std::to_string(b.Groups[i][1]) + "%", Hex(b.Groups[i][2], 2)});
    PrintTable({"PRIORITY", "GROUP", "PFC", "GROUP BW", "GROUP PRIOS"}, rows);
    for (unsigned k = 0; k < b.AppCount && k < 8; ++k) {
        const HX_UINT8* e = b.AppEntries[k];
        // The selector in byte 6 decides how the number is shown: 0 prints an ethertype in hex,
        // other values print a decimal port, so 0xBC, 0x0C becomes port 3260.
        std::cout << "  application " << (e[6] == 0 ? "ethertype " + Hex(e[4] | (e[5] << 8), 4)
                                                     : "port " + std::to_string(e[4] | (e[5] << 8)))
                  << " priorities " << Hex(e[1], 2) << '\n';
    }
}

// The settings are read first for both actions: show prints them, and set alters the copy and
// writes the whole structure back, so options left out keep their values.
int RunDcbx(const Context& context, const NetArgs& a) {
    Adapter adapter(a.instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    DCBX_CONFIG c{};
    if (HX_UINT32 rc = HXGetiDCBXConfig(h, &c); rc != 0) return Failed("read the DCBX settings", rc);
    if (a.action == "set") {
        if (a.mode) c.DcbxMode = *a.mode;
        if (a.priority) c.Priority = *a.priority;
        if (a.bandwidth) c.Bandwidth = *a.bandwidth;
        // An explicit --remaining wins. Otherwise it follows from the bandwidth: 60 leaves 40.
        // Above 100 the old value is kept, because the unsigned subtraction would wrap round to a
        // huge number.
        if (a.remaining) c.RemainingBandwidth = *a.remaining;
        else if (a.bandwidth && *a.bandwidth <= 100) c.RemainingBandwidth = 100 - *a.bandwidth;
        if (HX_UINT32 rc = HXSetiDCBXConfig(h, &c); rc != 0) return Failed("write the DCBX settings", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"set", true}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": DCBX settings written\n";
        return kExitOk;
    }
    DCBX_STATUS st{};
    auto data = std::make_unique<DCBX_TLV_DATA>();
    // A failure here does not end the command, since the settings are already known. They are
    // still shown, with the status in place of the DCBX data, and the exit code stays kExitOk.
    const HX_UINT32 rcData = HXGetiDCBXData(h, &st, data.get());
    const HX_UINT32 mode = c.DcbxMode, priority = c.Priority, bandwidth = c.Bandwidth;
    if (context.out.json) {
        // The bandwidth per group and the traffic class per priority from the settings appear only
        // in JSON; the text form keeps to mode, priority and bandwidth.
        nlohmann::json j = {{"instance", adapter.instance()},
                            {"settings", {{"mode", mode}, {"priority", priority}, {"bandwidth", bandwidth},
                                          {"groupBandwidth", std::vector<int>(c.GroupBandwidth, c.GroupBandwidth + 8)},
                                          {"tcForPriority", std::vector<int>(c.TcForPriority, c.TcForPriority + 8)}}}};
        if (rcData == 0) {
            j["peerValid"] = st.PeerTLVValid != 0;
            j["current"] = BlockJson(data->Current);
            j["peer"] = BlockJson(data->Peer);
        } else {
            j["dataStatus"] = rcData;
        }
        return PrintJson(j), kExitOk;
    }
    PrintFields({{"mode", std::to_string(mode)}, {"priority", std::to_string(priority)},
                 {"bandwidth", std::to_string(bandwidth) + "%"}});
    if (rcData != 0) {
        std::cout << "DCBX data: " << StatusText(rcData) << '\n';
        return kExitOk;
    }
    PrintBlock("local (current)", data->Current);
    PrintBlock("peer", data->Peer);
    return kExitOk;
}

// ----- iSNS -----

std::string PortalText(const ISNS_PORTAL& p) {
    // The bytes are copied across because the two address types differ. The copy takes the size of
    // ISCSIIPADDR, so the portal's address field must be at least that large.
    ISCSIIPADDR a;
    std::memcpy(&a, &p.Address, sizeof a);
    const HX_UINT16 port = p.Port;
    return AddressText(a) + ":" + std::to_string(port);
}

// The action set checks its whole argument before the first write, so bad input ends in a usage
// error with the old server still in place.
int RunIsns(const Context& context, const NetArgs& a) {
    Adapter adapter(a.instance);
    if (adapter.status() != 0) return adapter.Fail();
    const HX_UINT32 h = adapter.handle();
    if (a.action == "set") {
        // Read first so that the other settings in the structure, such as the name, go back as
        // they were; only address and port are replaced.
        ISNS_DISCOVERY_CONFIG c{};
        if (HX_UINT32 rc = HXGet_iSNSDiscoveryConfig(h, &c); rc != 0) return Failed("read the iSNS settings", rc);
        std::string host = a.server;
        // Stays 0 when no port is given, which the option's help describes as the default port.
        std::uint32_t port = 0;
        const auto colon = host.rfind(':');
        // The first and the last colon being the same means there is exactly one, so what follows
        // it is a port. A bare IPv6 address such as ::1 has several colons, skips both branches
        // and is taken whole.
        if (colon != std::string::npos && host.find(':') == colon) {  // IPv4:PORT
            if (!ParseNumber(host.substr(colon + 1), port) || port > 0xFFFF) {
                std::cerr << "hxcli: bad port in " << a.server << '\n';
                return kExitUsage;
            }
            host = host.substr(0, colon);
        } else if (!host.empty() && host.front() == '[') {
            // The brackets mark where an IPv6 address ends. In "[::1]:3205" the closing one is at
            // index 4, so the port text starts at 6 and the host is the three characters from
            // index 1.
            const auto close = host.find(']');
            if (close == std::string::npos) return std::cerr << "hxcli: bad address " << a.server << '\n', kExitUsage;
            // Nothing after the bracket is allowed and leaves the port at 0; otherwise a colon and
            // a number up to 0xFFFF must follow.
            if (close + 1 < host.size() && (host[close + 1] != ':' || !ParseNumber(host.substr(close + 2), port) || port > 0xFFFF))
                return std::cerr << "hxcli: bad port in " << a.server << '\n', kExitUsage;
            host = host.substr(1, close - 1);
        }
        ISCSIIPADDR address{};
        if (!ParseAddress(host, address)) return std::cerr << "hxcli: bad address " << a.server << '\n', kExitUsage;
        std::memcpy(&c.ServerAddress, &address, sizeof address);
        // The cast loses nothing, because both ways of reading a port refuse values above 0xFFFF.
        c.ServerPort = static_cast<HX_UINT16>(port);
        if (HX_UINT32 rc = HXSet_iSNSDiscoveryConfig(h, c); rc != 0) return Failed("set the iSNS server", rc);
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"server", a.server}}), kExitOk;
        std::cout << "adapter " << adapter.instance() << ": iSNS server " << a.server << '\n';
        return kExitOk;
    }
    if (a.action == "targets") {
        std::vector<ISNS_TARGET> targets(64);
        HX_UINT32 count = 0;
        // The room is passed in bytes and not in entries, unlike for the neighbour and route
        // tables, hence the multiplication.
        const HX_UINT32 rc = HXGetAlliSNSDiscoveredTargets_V2(h, &count, targets.data(),
                                                              static_cast<HX_UINT32>(targets.size() * sizeof(ISNS_TARGET)));
        // A buffer that is too small is not an error here: the targets that did fit are still
        // listed.
        if (rc != 0 && rc != HX_STATUS_BUFFER_TOO_SMALL) return Failed("list the iSNS targets", rc);
        // The reported count may exceed the room. With 70 targets, 64 are shown and the text form
        // adds "6 more not shown".
        const HX_UINT32 shown = std::min<HX_UINT32>(count, static_cast<HX_UINT32>(targets.size()));
        nlohmann::json list = nlohmann::json::array();
        std::vector<std::vector<std::string>> rows;
        for (HX_UINT32 i = 0; i < shown; ++i) {
            const ISNS_TARGET& t = targets[i];
            // Only the first portal is shown; a target without portals gets an empty cell.
            const std::string portal = t.PortalCount != 0 ? PortalText(t.Portals[0]) : "";
            list.push_back({{"name", HXCLI_TEXT_OF(t, Name)}, {"alias", HXCLI_TEXT_OF(t, Alias)}, {"portal", portal}});
            rows.push_back({HXCLI_TEXT_OF(t, Name), portal, HXCLI_TEXT_OF(t, Alias)});
        }
        // "count" is the number the library reports and may be larger than the length of
        // "targets".
        if (context.out.json) return PrintJson({{"instance", adapter.instance()}, {"count", count}, {"targets", list}}), kExitOk;
        PrintTable({"TARGET", "PORTAL", "ALIAS"}, rows);
        if (count > shown) std::cout << (count - shown) << " more not shown\n";
        return kExitOk;
    }
    ISNS_DISCOVERY_CONFIG c{};
    if (HX_UINT32 rc = HXGet_iSNSDiscoveryConfig(h, &c); rc != 0) return Failed("read the iSNS settings", rc);
    ISCSIIPADDR address;
    std::memcpy(&address, &c.ServerAddress, sizeof address);
    const HX_UINT16 port = c.ServerPort;
    if (context.out.json)
        return PrintJson({{"instance", adapter.instance()}, {"server", AddressText(address)}, {"port", port},
                          {"name", HXCLI_TEXT_OF(c, Name)}}),
               kExitOk;
    // The port appears as stored, so a server set without one shows :0.
    PrintFields({{"server", AddressText(address) + ":" + std::to_string(port)}, {"name", HXCLI_TEXT_OF(c, Name)}});
    return kExitOk;
}

}  // namespace

// None of the three commands requires a nested subcommand, which is why each can fall back on its
// default action.
void AddNetworkCommands(CLI::App& app, Context& context) {
    auto n = std::make_shared<NetArgs>();
    auto* net = app.add_subcommand("network", "IPv6 neighbours and routes, router solicitation, TCP window, link");
    net->add_option("instance", n->instance, "Instance number")->required();
    // The action reads the arguments when it runs, after parsing, so it does not matter whether
    // this callback or the nested one that sets n->action comes first.
    net->callback([&context, n] { context.action = [&context, n] { return RunNetwork(context, *n); }; });
    net->add_subcommand("show", "Table sizes and the link word")->callback([n] { n->action = "show"; });
    net->add_subcommand("neighbors", "The IPv6 neighbour cache")->callback([n] { n->action = "neighbors"; });
    net->add_subcommand("routes", "Destination cache, default routers and local prefixes")->callback([n] {
        n->action = "routes";
    });
    net->add_subcommand("solicit", "Send an IPv6 router solicitation")->callback([n] { n->action = "solicit"; });
    auto* window = net->add_subcommand("tcp-window", "Set the TCP maximum window size (first series)");
    window->add_option("size", n->size, "Window size")->required();
    window->callback([n] { n->action = "tcp-window"; });
    auto* link = net->add_subcommand("link", "Set link speed and flow control (first series)");
    link->add_option("--speed", n->speed, "auto, 10, 100 or 1000");
    // A wrong flow word is refused while parsing; the speed has no such check here and is tested
    // in SetLink.
    link->add_option("--flow", n->flow, "on or off")->check(CLI::IsMember({"on", "off"}));
    link->callback([n] { n->action = "link"; });

    // Each command has its own NetArgs, so an action or an option of one cannot reach another.
    auto d = std::make_shared<NetArgs>();
    auto* dcbx = app.add_subcommand("dcbx", "DCBX settings and the local and peer DCBX data");
    dcbx->add_option("instance", d->instance, "Instance number")->required();
    dcbx->callback([&context, d] { context.action = [&context, d] { return RunDcbx(context, *d); }; });
    dcbx->add_subcommand("show", "Settings, and per priority and group the local and peer data")->callback([d] {
        d->action = "show";
    });
    auto* dset = dcbx->add_subcommand("set", "Change the DCBX settings (fields not given stay)");
    AddNumber(dset, "--mode", d->mode, "DCBX mode (0-3)");
    AddNumber(dset, "--priority", d->priority, "Priority (0-7)");
    AddNumber(dset, "--bandwidth", d->bandwidth, "Bandwidth percentage");
    AddNumber(dset, "--remaining", d->remaining, "Remaining bandwidth (second series)");
    // Selects the write; without this word the same command only shows the settings.
    dset->callback([d] { d->action = "set"; });

    auto i = std::make_shared<NetArgs>();
    auto* isns = app.add_subcommand("isns", "The iSNS server and the targets it lists");
    isns->add_option("instance", i->instance, "Instance number")->required();
    isns->callback([&context, i] { context.action = [&context, i] { return RunIsns(context, *i); }; });
    isns->add_subcommand("show", "The configured server")->callback([i] { i->action = "show"; });
    auto* iset = isns->add_subcommand("set", "Set the iSNS server");
    // Taken as plain text, because RunIsns separates address and port itself when the action runs.
    iset->add_option("--server", i->server, "ADDR[:PORT] (IPv6 as [ADDR]:PORT); port 0 or none: 3205")->required();
    iset->callback([i] { i->action = "set"; });
    isns->add_subcommand("targets", "The targets the server lists, one line per portal")->callback([i] {
        i->action = "targets";
    });
}

}  // namespace hxcli
