/*
 * Answers a simulated adapter's network requests: Handle tests command and sub-code in a fixed
 * order, fills the reply and returns true, or returns false with the reply untouched. Discovery
 * tables and DCBX answers are built afresh per request from constants, the configuration and the
 * request itself. iSNS keeps state between requests: a server configuration, a queue of raw
 * responses and a list of decoded records. One query fills both the queue and the list, which
 * later requests read piece by piece, and setting a new configuration empties them.
 */
#include "sim/firmware/net_firmware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/isns_client.h"
#include "sim/firmware/state_file.h"
#include "sim/firmware/target_network.h"

namespace hxsim::fw {
namespace {

constexpr std::uint32_t kIsnsNotEnabled = 26;  // driver status: iSNS is off

// ----- neighbour-discovery tables -----

struct TableShape {
    std::uint32_t entries;
    std::uint32_t size;
};
// Doubles as the test in Handle for whether a data sub-code is a table at all; nullopt lets the
// request go on to the iSNS checks.
std::optional<TableShape> ShapeOf(std::uint16_t subCode) {
    switch (subCode) {
        case EXT_SC_GET_NEIGHBOR_CACHE: return TableShape{128, 40};
        case EXT_SC_GET_DESTINATION_CACHE: return TableShape{128, 56};
        case EXT_SC_GET_DEFAULT_ROUTER_LIST: return TableShape{3, 40};
        case EXT_SC_GET_LOCAL_PREFIX_LIST: return TableShape{5, 32};
        default: return std::nullopt;
    }
}

using V6 = std::array<std::uint8_t, 16>;
// Groups 4 to 6 stay zero and last becomes the eighth group, so (0x2001, 0x0db8, 0x10, 1, 0x20)
// gives 2001:db8:10:1::20. Groups are stored big-endian, as IPv6 addresses are on the wire, unlike
// the little-endian numbers around them in the tables.
V6 Address(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint16_t last) {
    V6 out{};
    const std::uint16_t groups[8] = {a, b, c, d, 0, 0, 0, last};
    for (unsigned i = 0; i < 8; ++i) hxm::StoreBe16(out.data(), 2 * i, groups[i]);
    return out;
}
const V6 kRouter = Address(0xfe80, 0, 0, 0, 1);
const V6 kPrefix = Address(0x2001, 0x0db8, 0x0010, 0x0001, 0);

void Put(std::vector<std::uint8_t>& t, std::size_t at, const V6& a) { std::memcpy(t.data() + at, a.data(), 16); }

// The table has its full size however few entries are in use: the neighbour cache is 8 + 128 * 40
// = 5128 bytes. Slots that are not filled stay zero, which leaves their in-use field zero too.
// Each case counts its entries in used, and the header is written at the end from that count.
std::vector<std::uint8_t> BuildTable(std::uint16_t subCode, const TableShape& shape, const AdapterConfig& config,
                                     std::uint16_t routerLifetime) {
    std::vector<std::uint8_t> t(8 + static_cast<std::size_t>(shape.entries) * shape.size, 0);
    std::uint32_t used = 0;
    // Byte offset of a slot behind the 8-byte header; neighbour slot 5 starts at 8 + 5 * 40 = 208.
    auto entry = [&](std::uint32_t i) { return 8 + static_cast<std::size_t>(i) * shape.size; };
    const auto mac = config.Mac();
    switch (subCode) {
        case EXT_SC_GET_NEIGHBOR_CACHE: {
            // The router, two hosts of the prefix and one being resolved;
            // kept in slots 0, 1, 5 and 9 as a hash table would.
            const V6 hosts[4] = {kRouter, Address(0x2001, 0x0db8, 0x10, 1, 0x10), Address(0x2001, 0x0db8, 0x10, 1, 0x20),
                                 Address(0x2001, 0x0db8, 0x10, 1, 0x30)};
            const std::uint32_t slots[4] = {0, 1, 5, 9};
            const std::uint8_t states[4] = {2, 2, 3, 1};  // reachable, reachable, stale, incomplete
            for (unsigned k = 0; k < 4; ++k) {
                const std::size_t e = entry(slots[k]);
                Put(t, e, hosts[k]);
                t[e + 16] = 0x02, t[e + 17] = 0x10, t[e + 18] = 0x18;
                // The fifth byte is derived from the port's own MAC, so ports with different last
                // bytes show different neighbours. The sum is cut to one byte: mac[5] = 0xF0 with
                // k = 1 gives 0x31.
                t[e + 19] = 0x00, t[e + 20] = static_cast<std::uint8_t>(mac[5] + 0x40 + k), t[e + 21] = 0x01;
                t[e + 22] = states[k];
                t[e + 23] = k == 0 ? 1 : 0;
                // Ages rise with k: 30, 40, 50 and 60.
                hxm::StoreLe32(t.data(), e + 24, 30 + 10 * k);
                ++used;
            }
            break;
        }
        case EXT_SC_GET_DESTINATION_CACHE: {
            const V6 dests[2] = {Address(0x2001, 0x0db8, 0x10, 1, 0x10), Address(0x2001, 0x0db8, 0x20, 0, 0x5)};
            // The first destination lies in the local prefix and is its own next hop; the second,
            // 2001:db8:20::5, lies outside it and goes through the router.
            const V6 hops[2] = {Address(0x2001, 0x0db8, 0x10, 1, 0x10), kRouter};
            for (unsigned k = 0; k < 2; ++k) {
                const std::size_t e = entry(k);
                Put(t, e, dests[k]);
                Put(t, e + 16, hops[k]);
                t[e + 34] = 1;
                hxm::StoreLe16(t.data(), e + 36, 1500);
                ++used;
            }
            break;
        }
        case EXT_SC_GET_DEFAULT_ROUTER_LIST: {
            const std::size_t e = entry(0);
            Put(t, e, kRouter);
            hxm::StoreLe16(t.data(), e + 16, routerLifetime);
            t[e + 18] = 1;  // medium preference
            ++used;
            break;
        }
        case EXT_SC_GET_LOCAL_PREFIX_LIST: {
            const std::size_t e = entry(0);
            // Lifetimes in seconds: valid for 30 days, preferred for 7. The preferred lifetime
            // must not exceed the valid one.
            hxm::StoreLe32(t.data(), e, 2592000);
            hxm::StoreLe32(t.data(), e + 4, 604800);
            hxm::StoreLe16(t.data(), e + 8, 64);
            Put(t, e + 16, kPrefix);
            ++used;
            break;
        }
        default: break;
    }
    hxm::StoreLe32(t.data(), 0, used);
    hxm::StoreLe32(t.data(), 4, shape.size);
    return t;
}

// The device ID is compared only for boards before the second generation; later ones keep tables
// whatever their ID.
bool KeepsTables(const AdapterConfig& c) { return IsGen2OrLater(c.generation()) || c.board.deviceId >= 0x6132; }

// ----- DCBX -----

constexpr std::uint32_t kCmdState = 0x131;
constexpr std::uint32_t kCmdTlv = 0x132;
constexpr std::size_t kDcbxSize = 320;
// The TLV area fills the rest of the block: 64 + 256 = 320. Change these three sizes together,
// since Dcbx copies up to kDcbxCapacity bytes to kDcbxData without a further check.
constexpr std::size_t kDcbxData = 64;
constexpr std::size_t kDcbxCapacity = 256;

struct DcbxApp {
    std::uint16_t protocol;
    std::uint8_t selector;  // 0 Ethertype, 1 TCP/UDP port
    std::uint8_t priorityMap;
};
// One side's DCBX settings in plain form, which BuildTlvs encodes. groupOf is indexed by priority,
// bandwidth by group number.
struct DcbxView {
    std::uint8_t groupOf[8];
    std::uint8_t bandwidth[8];
    std::uint8_t numTc;
    std::uint8_t pfcMap;  // bit 7 - i: priority i
    std::uint8_t pfcNumTc;
    std::uint8_t flags;   // enable 0x80, willing 0x40
    std::vector<DcbxApp> apps;
};
// The adapter's own view. Priorities 2 and 3 are in group 1, 4 and 5 in group 2, the others in
// group 0, and the shares 50, 30 and 20 add up to 100. The PFC map 0x18 marks priorities 3 and 4.
// The applications are FCoE (Ethertype 0x8906) and iSCSI (TCP port 3260).
const DcbxView kLocalView{{0, 0, 1, 1, 2, 2, 0, 0}, {50, 30, 20, 0, 0, 0, 0, 0}, 8, 0x18, 2, 0xC0,
                          {{0x8906, 0, 0x08}, {3260, 1, 0x10}}};
// Differs from the local view on purpose-relevant fields: priority 2 is in group 0, the shares are
// 40, 40 and 20, PFC marks priority 4 alone, willing is off, and FIP (Ethertype 0x8914) is a third
// application. A reader that mixes up the two views gets visibly different values.
const DcbxView kPeerView{{0, 0, 0, 1, 2, 2, 0, 0}, {40, 40, 20, 0, 0, 0, 0, 0}, 8, 0x08, 1, 0x80,
                         {{0x8906, 0, 0x08}, {3260, 1, 0x10}, {0x8914, 0, 0x08}}};

// Packs a 7-bit type and a 9-bit length into two bytes, the length's top bit being the lowest bit
// of the first. Type 2 with length 17 gives 0x04 0x11. The length must include the four bytes
// pushed after these two, which is why callers start their sums with 4.
void Header(std::vector<std::uint8_t>& out, std::uint8_t type, std::size_t length, std::uint8_t flags) {
    out.push_back(static_cast<std::uint8_t>((type << 1) | ((length >> 8) & 1)));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.push_back(0);  // operating version
    out.push_back(0);  // maximum version
    out.push_back(flags);
    out.push_back(0);  // subtype
}

// Emits the TLVs chosen by the bits of wants, in fixed order and without padding between them.
// With the three bits set the local view takes 19 + 8 + 18 = 45 bytes and the peer's 51.
std::vector<std::uint8_t> BuildTlvs(const DcbxView& v, std::uint32_t wants) {
    std::vector<std::uint8_t> out;
    if ((wants & 0x00200000) != 0) {
        Header(out, 2, 4 + 4 + 8 + 1, v.flags);
        std::uint32_t groups = 0;
        // Priority i goes into nibble i, and the word is then sent low byte first. The local view
        // gives 0x00221100, sent as 00 11 22 00.
        for (unsigned i = 0; i < 8; ++i) groups |= static_cast<std::uint32_t>(v.groupOf[i] & 0xF) << (4 * i);
        for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(groups >> (8 * i)));
        out.insert(out.end(), v.bandwidth, v.bandwidth + 8);
        out.push_back(v.numTc);
    }
    if ((wants & 0x00400000) != 0) {
        Header(out, 3, 4 + 2, v.flags);
        out.push_back(v.pfcMap);
        out.push_back(v.pfcNumTc);
    }
    if ((wants & 0x00800000) != 0) {
        Header(out, 4, 4 + 6 * v.apps.size(), v.flags);
        for (const DcbxApp& a : v.apps) {
            out.push_back(static_cast<std::uint8_t>(a.protocol >> 8));
            out.push_back(static_cast<std::uint8_t>(a.protocol & 0xFF));
            out.push_back(a.selector & 3);
            out.push_back(0);
            out.push_back(0);
            out.push_back(a.priorityMap);
        }
    }
    return out;
}

// Falls back when s is no object, the key is absent or the value is not stored as an unsigned
// number. A negative number or a string gives the fallback, and so does a value put into the JSON
// from a signed C++ int, which the library keeps as signed.
std::uint32_t Setting(const nlohmann::json& s, const char* key, std::uint32_t fallback) {
    return s.is_object() && s.contains(key) && s.at(key).is_number_unsigned() ? s.at(key).get<std::uint32_t>()
                                                                              : fallback;
}
// Accepts JSON true and false only; 0, 1 or "true" give the fallback.
bool Flag(const nlohmann::json& s, const char* key, bool fallback) {
    return s.is_object() && s.contains(key) && s.at(key).is_boolean() ? s.at(key).get<bool>() : fallback;
}

// ----- iSNS -----

constexpr std::size_t kIsnsConfigSize = 288;
// A raw answer is a 288-byte head followed by room for one message of 16672 - 288 = 16384 bytes.
constexpr std::size_t kIsnsRawSize = 16672;
constexpr std::size_t kIsnsRawMessage = 288;
// An 8-byte header and 32 records of 392 bytes: 8 + 32 * 392 = 12552. The batch loop relies on
// this sum to stay inside the buffer.
constexpr std::size_t kIsnsBatchSize = 12552;
constexpr std::size_t kIsnsRecordSize = 392;
constexpr std::uint32_t kIsnsBatchMax = 32;

std::string Hex(const image::MacAddress& mac) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (auto b : mac) out += {d[b >> 4], d[b & 15]};
    return out;
}

}  // namespace

// State of the iSNS client. Two request kinds read the results of a query: one takes raw messages
// off pending, the other pages through records by index.
struct NetFirmware::Isns {
    std::array<std::uint8_t, kIsnsConfigSize> config{};
    StateFile saved;  // the configuration the library last set, kept as the adapter keeps it
    std::deque<std::vector<std::uint8_t>> pending;
    // True from the query that starts a raw pass until the empty answer that ends it; while it is
    // set, raw requests do not query again.
    bool inPass = false;
    std::vector<IsnsTargetRecord> records;
    std::string lastError;

    // Only the 16 address bytes at 4 decide; the flag in byte 0 and the port are not looked at.
    // For IPv4 the address fills the first four of them.
    bool Enabled() const {
        static constexpr std::uint8_t kZero[16] = {};
        return std::memcmp(config.data() + 4, kZero, 16) != 0;
    }
    // Where the configured server is reached: through the port's network
    // map, as the target logins are (loopback as it is, a mapped address at
    // its loopback endpoint); nullopt when it cannot be reached.
    std::optional<fw::Endpoint> Endpoint(const NetworkMap& map) const {
        TargetAddress server;
        // Type 1 means IPv6; any other value is read as IPv4, with four address bytes.
        server.ipv6 = hxm::LoadLe16(config.data(), 20) == 1;
        std::memcpy(server.bytes.data(), config.data() + 4, server.ipv6 ? 16 : 4);
        server.port = hxm::LoadLe16(config.data(), 24);
        return map.Resolve(server);
    }
    // Asks the server under a name and an identity made from the port's MAC, so that ports with
    // different MACs register apart. Both result lists are replaced only after a successful
    // answer; a failure leaves them as they were and sets lastError.
    bool Query(const AdapterConfig& c) {
        const auto server = Endpoint(c.sessions.map);
        if (!server) {
            lastError = "server not reachable";
            return false;
        }
        const std::string id = Hex(c.Mac());
        const IsnsQueryResult r = QueryIsnsTargets(*server, "iqn.2000-01.sim.hxm:" + id, "hxsim-" + id);
        if (!r.ok) {
            lastError = r.error;
            return false;
        }
        pending.assign(r.responses.begin(), r.responses.end());
        // A response that does not decode is left out of records but stays in pending as raw
        // bytes, so the two lists can differ in length.
        records.clear();
        for (const auto& m : r.responses)
            if (auto t = DecodeIsnsResponse(m)) records.push_back(std::move(*t));
        return true;
    }
};

// config_ is a reference, so the configuration must outlive this object. The iSNS block is filled
// from the port setting first and then overwritten by a saved one, if there is one.
NetFirmware::NetFirmware(const AdapterParts& parts) : config_(parts.config), isns_(std::make_unique<Isns>()) {
    // The conditional yields a temporary copy in either case, and binding it to a const reference
    // keeps it alive to the end of the constructor.
    const nlohmann::json& s = config_.networkSettings.contains("isns") ? config_.networkSettings.at("isns")
                                                                       : nlohmann::json::object();
    if (s.contains("server") && s.at("server").is_string()) {
        const std::string text = s.at("server").get<std::string>();
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Text that is neither dotted IPv4 with parts below 256 nor "::1" leaves the address zero.
        // Port and byte 0 are still set below, but Enabled then reports iSNS as off.
        if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 && a < 256 && b < 256 && c < 256 &&
            d < 256) {
            isns_->config[4] = static_cast<std::uint8_t>(a), isns_->config[5] = static_cast<std::uint8_t>(b);
            isns_->config[6] = static_cast<std::uint8_t>(c), isns_->config[7] = static_cast<std::uint8_t>(d);
        } else if (text == "::1") {
            // The last byte of the 16-byte address at 4, that is 4 + 15; type 1 then marks it as
            // IPv6.
            isns_->config[19] = 1;
            hxm::StoreLe16(isns_->config.data(), 20, 1);
        }
        hxm::StoreLe16(isns_->config.data(), 24, static_cast<std::uint16_t>(Setting(s, "port", 3205)));
        isns_->config[0] = 1;
    }
    if (!parts.stateDir.empty()) isns_->saved = StateFile(PortStatePath(parts.stateDir, parts.port, ".isns"));
    std::vector<std::uint8_t> saved;
    // Must come after the port setting, because a saved configuration replaces the whole block,
    // including an address that was set to zero to turn iSNS off.
    if (isns_->saved.Load(kIsnsConfigSize, saved)) std::memcpy(isns_->config.data(), saved.data(), kIsnsConfigSize);
}

NetFirmware::~NetFirmware() = default;

// True means that the reply is filled, also when it is a refusal; false means the request is none
// of those served here.
bool NetFirmware::Handle(const Request& request, Reply& reply) {
    if (request.command == EXT_CC_GET_DATA && ShapeOf(request.subCode)) {
        Table(request, reply);
        return true;
    }
    if (request.command == EXT_CC_SEND_ROUTER_SOL) {
        if (!KeepsTables(config_)) {
            RefuseRequest(reply, drv::kInvalidSubCode);
        } else if (request.data.size() < 32) {
            RefuseRequest(reply, drv::kInvalidParameter);
        } else {
            routerLifetime_ = 1800;  // the advertisement that answers it
            reply.status = drv::kSuccess;
            reply.data.clear();
        }
        return true;
    }
    if (request.command == INT_CC_GET_DCBX_TLV) {
        Dcbx(request, reply);
        return true;
    }
    Isns& n = *isns_;
    if (request.command == EXT_CC_GET_DATA && request.subCode == EXT_SC_GET_ISNS_CONFIG) {
        std::vector<std::uint8_t> out(n.config.begin(), n.config.end());
        AnswerRequest(reply, std::move(out), request.responseCapacity);
        return true;
    }
    if (request.command == EXT_CC_SET_DATA && request.subCode == EXT_SC_SET_ISNS_CONFIG) {
        // Checked before the copy, which reads 288 bytes; data beyond them is ignored.
        if (request.data.size() < kIsnsConfigSize) {
            RefuseRequest(reply, drv::kInvalidParameter);
            return true;
        }
        std::memcpy(n.config.data(), request.data.data(), kIsnsConfigSize);
        if (n.saved.persistent()) {
            std::string error;
            if (!n.saved.Save(std::vector<std::uint8_t>(n.config.begin(), n.config.end()), error))
                return RefuseRequest(reply, drv::kError), true;
        }
        // Results of the former server must not be handed out under the new configuration. With
        // inPass cleared, the next raw request starts a new query.
        n.pending.clear();
        n.inPass = false;
        n.records.clear();
        reply.status = drv::kSuccess;
        reply.data.clear();
        return true;
    }
    if (request.command == EXT_CC_GET_DATA && request.subCode == EXT_SC_GET_ISNS_TARGET) {
        if (!n.Enabled()) return RefuseRequest(reply, kIsnsNotEnabled), true;
        // Raw pass: one response per request, then an empty answer. Two responses that fit take
        // three requests; the first two have byte 0 set to 1, the third is all zero and ends the
        // pass, so a fourth queries the server again.
        if (!n.inPass) {
            if (!n.Query(config_)) return RefuseRequest(reply, drv::kError), true;
            n.inPass = true;
        }
        // Messages longer than the 16384 bytes behind the head are dropped here, since the copy
        // below would run past the buffer.
        std::vector<std::uint8_t> out(kIsnsRawSize, 0);
        while (!n.pending.empty() && n.pending.front().size() > kIsnsRawSize - kIsnsRawMessage) n.pending.pop_front();
        if (!n.pending.empty()) {
            out[0] = 1;
            std::memcpy(out.data() + kIsnsRawMessage, n.pending.front().data(), n.pending.front().size());
            n.pending.pop_front();
        } else {
            n.inPass = false;
        }
        AnswerRequest(reply, std::move(out), request.responseCapacity);
        return true;
    }
    if (request.command == EXT_CC_GET_DATA && request.subCode == EXT_SC_GET_ISNS_TARGETS) {
        if (!n.Enabled()) return RefuseRequest(reply, kIsnsNotEnabled), true;
        // Request data shorter than four bytes counts as index 0.
        const std::uint32_t index = request.data.size() >= 4 ? hxm::LoadLe32(request.data.data(), 0) : 0;
        // Index 0 starts over with a fresh query; higher indexes read on in the stored records, so
        // the list does not change between the batches of one listing. With 70 records the batches
        // hold 32, 32 and 6, and the next index given at byte 0 is 32, 64 and 70. An index past
        // the end gives an empty batch.
        if (index == 0 && !n.Query(config_)) return RefuseRequest(reply, drv::kError), true;
        std::vector<std::uint8_t> out(kIsnsBatchSize, 0);
        std::uint32_t batch = 0;
        for (std::uint32_t i = index; i < n.records.size() && batch < kIsnsBatchMax; ++i, ++batch) {
            const IsnsTargetRecord& t = n.records[i];
            std::uint8_t* r = out.data() + 8 + batch * kIsnsRecordSize;
            // Four portals of 24 bytes fill bytes 4 to 99 of the record; a fifth would overwrite
            // the index at 100.
            const std::size_t portals = std::min<std::size_t>(t.portals.size(), 4);
            hxm::StoreLe32(r, 0, static_cast<std::uint32_t>(portals));
            for (std::size_t p = 0; p < portals; ++p) {
                std::uint8_t* e = r + 4 + 24 * p;
                std::memcpy(e, t.portals[p].address.data(), t.portals[p].ipv6 ? 16 : 4);
                hxm::StoreLe16(e, 16, t.portals[p].ipv6 ? 1 : 0);
                hxm::StoreLe16(e, 20, t.portals[p].port);
            }
            hxm::StoreLe32(r, 100, i + 1);
            // At most 255 bytes of the 256 up to the alias at 360, and below 31 of the last 32, so
            // the zeroed buffer ends both texts with a zero byte.
            std::memcpy(r + 104, t.name.data(), std::min<std::size_t>(t.name.size(), 255));
            std::memcpy(r + 360, t.alias.data(), std::min<std::size_t>(t.alias.size(), 31));
        }
        hxm::StoreLe32(out.data(), 0, index + batch);
        hxm::StoreLe32(out.data(), 4, batch);
        AnswerRequest(reply, std::move(out), request.responseCapacity);
        return true;
    }
    return false;
}

// Handle calls this only after ShapeOf has accepted the sub-code, which is what allows the
// optional to be dereferenced unchecked.
void NetFirmware::Table(const Request& request, Reply& reply) {
    if (!KeepsTables(config_)) return RefuseRequest(reply, drv::kInvalidSubCode);
    const auto shape = *ShapeOf(request.subCode);
    AnswerRequest(reply, BuildTable(request.subCode, shape, config_, routerLifetime_), request.responseCapacity);
}

// A wrong board or a short request is refused through the reply's status. Past those checks the
// request is answered normally, and its outcome is the completion word at 32.
void NetFirmware::Dcbx(const Request& request, Reply& reply) {
    if (config_.generation() != Generation::Gen3) return RefuseRequest(reply, drv::kUnsupported);
    if (request.data.size() < kDcbxSize) return RefuseRequest(reply, drv::kInvalidParameter);
    const nlohmann::json& s = config_.networkSettings.contains("dcbx") ? config_.networkSettings.at("dcbx")
                                                                       : nlohmann::json::object();
    const bool peer = Flag(s, "peer", true);
    std::vector<std::uint8_t> out(request.data.begin(), request.data.begin() + kDcbxSize);
    // The first 32 bytes go back as they came; the rest is cleared so that no request bytes show
    // up as state words or TLVs.
    std::memset(out.data() + 32, 0, kDcbxSize - 32);
    const std::uint32_t command = hxm::LoadLe32(out.data(), 0);
    std::uint32_t completion = 0x4000;
    if (command == kCmdState) {
        // The peer bit is added to the configured word, never taken out: the default becomes
        // 0x0A070330 with a peer, and a "state1" that has the bit set keeps it without one.
        hxm::StoreLe32(out.data(), 36, Setting(s, "state1", 0x0A070130) | (peer ? 0x200u : 0u));
        hxm::StoreLe32(out.data(), 40, Setting(s, "state2", 0x01000002));
    } else if (command == kCmdTlv) {
        const std::uint32_t selector = hxm::LoadLe32(out.data(), 4);
        const std::uint32_t view = selector & 0xFF;
        const std::uint32_t wants = selector & 0x00E00000;
        // Selector 0x00600002 splits into view 2 and wants 0x00600000: priority groups and PFC of
        // the peer. An unknown view, no TLV bit or the peer's view without a peer completes with
        // 0x4006 and leaves state words and TLV area zero.
        if (view > 2 || wants == 0 || (view == 2 && !peer)) {
            completion = 0x4006;
        } else {
            std::vector<std::uint8_t> tlvs = BuildTlvs(view == 2 ? kPeerView : kLocalView, wants);
            tlvs.resize(std::min(tlvs.size(), kDcbxCapacity));
            // Turns bytes b0 b1 b2 b3 of each full word into b3 b2 b1 b0.
            if (Flag(s, "swapped", false)) {
                for (std::size_t i = 0; i + 4 <= tlvs.size(); i += 4) {
                    std::swap(tlvs[i], tlvs[i + 3]);
                    std::swap(tlvs[i + 1], tlvs[i + 2]);
                }
            }
            std::memcpy(out.data() + kDcbxData, tlvs.data(), tlvs.size());
            hxm::StoreLe32(out.data(), 36, Setting(s, "state1", 0x0A070130) | (peer ? 0x200u : 0u));
            hxm::StoreLe32(out.data(), 40, Setting(s, "state2", 0x01000002));
            // "reportedLength" changes this word alone; the bytes copied above stay the same, so a
            // test can make the count disagree with the data.
            hxm::StoreLe32(out.data(), 48, Setting(s, "reportedLength", static_cast<std::uint32_t>(tlvs.size())));
        }
    } else {
        completion = 0x4005;
    }
    hxm::StoreLe32(out.data(), 32, completion);
    AnswerRequest(reply, std::move(out), request.responseCapacity);
}

}  // namespace hxsim::fw
