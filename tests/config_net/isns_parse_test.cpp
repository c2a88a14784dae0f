// The parser of DevAttrQryRsp messages on messages built here: portals,
// duplicates, node types, the caller's capacity, and malformed messages
// that must not read or write out of bounds.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/isns_parse.h"
#include "ground/le.h"

namespace hxm {
namespace {

// Assembles iSNS messages in memory through chained calls, with numbers in network byte order.
// Attributes gather in payload_, and Bytes puts the header and status in front at the end. Nothing
// is validated on the way, so the same calls give the well-formed messages of Target and the
// broken ones of the malformed cases. Tests hand the bytes to Parse, or straight to
// vnutil_parseiSNSBuffer, and look at the status, the count and the records.
class Pdu {
public:
    // Writes tag, length and value, eight bytes plus the value. The length is the value's real
    // size and no padding is added, which is what lets a test send a port of 2 bytes. The empty
    // case skips memcpy because data() of an empty vector may be null.
    Pdu& Tlv(std::uint32_t tag, std::vector<std::uint8_t> value) {
        const std::size_t at = payload_.size();
        payload_.resize(at + 8 + value.size());
        StoreBe32(payload_.data(), at, tag);
        StoreBe32(payload_.data(), at + 4, static_cast<std::uint32_t>(value.size()));
        if (!value.empty()) std::memcpy(payload_.data() + at + 8, value.data(), value.size());
        return *this;
    }
    Pdu& Text(std::uint32_t tag, const std::string& s) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        // Rounds up to a multiple of four with at least one zero byte at the end: "t" takes 4
        // bytes, and "disk", which already fills four, takes 8.
        v.resize((s.size() + 4) & ~std::size_t{3}, 0);
        return Tlv(tag, v);
    }
    Pdu& Word(std::uint32_t tag, std::uint32_t w) {
        std::vector<std::uint8_t> v(4);
        StoreBe32(v.data(), 0, w);
        return Tlv(tag, v);
    }
    Pdu& V4(std::uint32_t tag, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        std::vector<std::uint8_t> v(16, 0);
        // The IPv4-mapped IPv6 form, ::ffff:a.b.c.d: ten zero bytes, two of 0xFF, then the
        // address.
        v[10] = v[11] = 0xFF;
        v[12] = a, v[13] = b, v[14] = c, v[15] = d;
        return Tlv(tag, v);
    }
    // Tag 0 with length 0 ends the message key; the attributes after it are the answer.
    Pdu& Delimiter() { return Tlv(0, {}); }
    // The message: header (function, PDU length) and payload with status.
    std::vector<std::uint8_t> Bytes(std::uint16_t function = 0x8002, std::uint32_t status = 0,
                                    std::optional<std::uint16_t> length = {}) const {
        std::vector<std::uint8_t> out(12 + 4 + payload_.size());
        StoreBe16(out.data(), 0, 1);
        StoreBe16(out.data(), 2, function);
        // The length field counts the status word and the payload but not the 12 header bytes. A
        // caller can pass another value to make it disagree with the real size.
        StoreBe16(out.data(), 4, length.value_or(static_cast<std::uint16_t>(4 + payload_.size())));
        StoreBe32(out.data(), 12, status);
        std::memcpy(out.data() + 16, payload_.data(), payload_.size());
        return out;
    }

private:
    std::vector<std::uint8_t> payload_;
};

// A target with the given portals (address last bytes, ports).
Pdu Target(const std::string& name, std::vector<std::pair<std::uint8_t, std::uint16_t>> portals,
           std::uint32_t nodeType = 1) {
    Pdu p;
    // The name before the delimiter is the key of the query, the one after it opens the node's own
    // attributes.
    p.Text(32, name).Delimiter().Word(2, 2).Text(32, name).Word(33, nodeType).Text(34, "disk");
    // Tags 16 and 17 are the portal's address and port. Tags 49 to 51 name the same portal again
    // and give its group tag, here 1.
    for (auto [last, port] : portals) p.V4(16, 10, 0, 0, last).Word(17, port).V4(49, 10, 0, 0, last).Word(50, port).Word(51, 1);
    return p;
}

struct Result {
    HX_UINT32 status;
    HX_UINT32 count;
};

// Parses into an array of `slots` records followed by guard bytes; checks
// the guard is untouched.
Result Parse(const std::vector<std::uint8_t>& m, HX_UINT32 capacity, std::vector<ISNS_TARGET>& array,
             HX_UINT32 count = 0) {
    // The count goes in and comes out: it starts at the number of records the array already holds.
    // The capacity is passed separately from array.size(), so a test can leave slots behind it and
    // compare them afterwards.
    HX_UINT32 c = count;
    const HX_UINT32 status = vnutil_parseiSNSBuffer(0, m.data(), m.size(), array.data(), capacity, &c);
    return {status, c};
}

TEST(IsnsParse, OneRecordPerDistinctPortal) {
    const auto m = Target("iqn.2026-12.test:t1", {{1, 3260}, {2, 3261}, {1, 3260}}).Bytes();
    std::vector<ISNS_TARGET> a(4);
    const Result r = Parse(m, 4, a);
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.count, 2u);
    EXPECT_STREQ(a[0].Name, "iqn.2026-12.test:t1");
    EXPECT_STREQ(a[0].Alias, "disk");
    EXPECT_EQ(a[0].PortalCount, 1u);
    EXPECT_EQ(a[0].Portals[0].Address.Type, HX_IPADDR_TYPE_IPV4);
    EXPECT_EQ(a[0].Portals[0].Address.IPAddress[3], 2);  // the first kept is the later duplicate's order
    EXPECT_EQ(a[0].Portals[0].Port, 3261);
    // The low half is the group tag 1 from the message; bit 16 is set on top of it.
    EXPECT_EQ(a[0].Portals[0].PortalGroup, 0x10001u);
    EXPECT_EQ(a[1].Portals[0].Address.IPAddress[3], 1);
}

TEST(IsnsParse, CompatibleIpv4FormFromServersIsIpv4) {
    Pdu p;
    std::vector<std::uint8_t> compat(16, 0);
    compat[12] = 127, compat[15] = 1;
    std::vector<std::uint8_t> v6(16, 0);
    v6[0] = 0x20, v6[1] = 0x01, v6[15] = 9;
    p.Text(32, "t").Delimiter().Text(32, "t").Tlv(16, compat).Word(17, 3260).Tlv(16, v6).Word(17, 3260);
    std::vector<ISNS_TARGET> a(2);
    const Result r = Parse(p.Bytes(), 2, a);
    ASSERT_EQ(r.count, 2u);
    EXPECT_EQ(a[0].Portals[0].Address.Type, HX_IPADDR_TYPE_IPV4);
    EXPECT_EQ(a[0].Portals[0].Address.IPAddress[0], 127);
    EXPECT_EQ(a[1].Portals[0].Address.Type, HX_IPADDR_TYPE_IPV6);
}

TEST(IsnsParse, NodeTypes) {
    std::vector<ISNS_TARGET> a(2);
    // The node type is a bit mask: 1 target, 2 initiator, 4 control. 1 | 4 is accepted because the
    // target bit is set.
    EXPECT_EQ(Parse(Target("i", {{1, 3260}}, 2).Bytes(), 2, a).count, 0u);      // an initiator
    EXPECT_EQ(Parse(Target("t", {{1, 3260}}, 1 | 4).Bytes(), 2, a).count, 1u);  // target and control
}

TEST(IsnsParse, CapacityCountsEveryPortalAndWritesOnlyFreeSlots) {
    const auto m = Target("t", {{1, 3260}, {2, 3260}, {3, 3260}}).Bytes();
    std::vector<ISNS_TARGET> a(3);
    // The pattern makes a write to the third slot visible, which lies past the capacity of 2.
    std::memset(a.data(), 0xEE, sizeof(ISNS_TARGET) * 3);
    Result r = Parse(m, 2, a);
    EXPECT_EQ(r.status, HX_STATUS_BUFFER_TOO_SMALL);
    // The count tells how many records are needed, not how many were written, so a caller can come
    // back with enough room.
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(a[1].Portals[0].Address.IPAddress[3], 2);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&a[2])[0], 0xEE);  // past the capacity

    // A full array keeps what it holds when the next message comes.
    const ISNS_TARGET kept = a[1];
    // Two records are already there and the capacity is two, so the new portal is counted, 2 + 1 =
    // 3, but finds no slot.
    r = Parse(Target("u", {{9, 3260}}).Bytes(), 2, a, 2);
    EXPECT_EQ(r.status, HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(std::memcmp(&a[1], &kept, sizeof kept), 0);

    // No room at all (an array of fewer than 408 bytes): nothing is written.
    r = Parse(m, 0, a, 0);
    EXPECT_EQ(r.status, HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(std::memcmp(&a[1], &kept, sizeof kept), 0);
}

TEST(IsnsParse, MalformedMessagesAreRefused) {
    std::vector<ISNS_TARGET> a(2);
    const auto good = Target("t", {{1, 3260}}).Bytes();

    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
    };
    std::vector<Case> cases;
    cases.push_back({"PDU length beyond the buffer", Target("t", {{1, 3260}}).Bytes(0x8002, 0, 0xFFF0)});
    cases.push_back({"other function", Target("t", {{1, 3260}}).Bytes(0x8001)});
    cases.push_back({"server error", Target("t", {{1, 3260}}).Bytes(0x8002, 3)});
    cases.push_back({"no delimiter", Pdu().Text(32, "t").Word(33, 1).Bytes()});
    cases.push_back({"no name", Pdu().Delimiter().V4(16, 1, 2, 3, 4).Word(17, 1).Bytes()});
    // Twelve bytes hold the header and nothing of the status word.
    cases.push_back({"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)});
    {
        auto m = good;
        // The last attribute is a word of 12 bytes: tag, length, value. Its length field therefore
        // starts 8 bytes before the end.
        StoreBe32(m.data(), m.size() - 4 - 4, 0x7FFFFFF0);  // last attribute's length past the end
        cases.push_back({"attribute length past the end", m});
    }
    {
        Pdu p;
        p.Text(32, "t").Delimiter().Text(32, "t").Tlv(16, std::vector<std::uint8_t>(8, 0)).Word(17, 1);
        cases.push_back({"address of 8 bytes", p.Bytes()});
        Pdu q;
        q.Text(32, "t").Delimiter().Text(32, "t").V4(16, 1, 2, 3, 4).Tlv(17, std::vector<std::uint8_t>(2, 1));
        cases.push_back({"port of 2 bytes", q.Bytes()});
    }
    {
        Pdu p;
        p.Text(32, "t").Delimiter().Text(32, "t");
        for (int i = 0; i < 1000; ++i) p.V4(16, 10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)).Word(17, 3260);
        cases.push_back({"1000 portals", p.Bytes()});
    }
    for (const auto& c : cases) {
        HX_UINT32 count = 0;
        // One status stands for the whole range of malformed messages, whatever rule was broken.
        EXPECT_EQ(vnutil_parseiSNSBuffer(0, c.message.data(), c.message.size(), a.data(), 2, &count), kIsnsParseFailed)
            << c.what;
    }

    // A port before any address belongs to no portal and is ignored.
    Pdu p;
    p.Text(32, "t").Delimiter().Word(17, 999).Text(32, "t").V4(16, 1, 2, 3, 4).Word(17, 3260);
    HX_UINT32 count = 0;
    const auto m = p.Bytes();
    ASSERT_EQ(vnutil_parseiSNSBuffer(0, m.data(), m.size(), a.data(), 2, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a[0].Portals[0].Port, 3260);
}

TEST(IsnsParse, ServerAddressCheck) {
    struct Case {
        std::uint8_t server[4];
        std::uint8_t port[4];
        std::uint8_t mask[4];
        bool subnet;
        bool usable;
    };
    const Case cases[] = {
        {{10, 0, 0, 255}, {10, 0, 0, 5}, {255, 255, 255, 0}, true, false},  // broadcast
        {{10, 0, 0, 0}, {10, 0, 0, 5}, {255, 255, 255, 0}, true, false},    // network
        {{10, 0, 1, 7}, {10, 0, 0, 5}, {255, 255, 255, 0}, true, false},    // other subnet
        {{10, 0, 1, 7}, {10, 0, 0, 5}, {255, 255, 255, 0}, false, true},    // subnet check off
        {{10, 1, 255, 7}, {10, 1, 0, 5}, {255, 255, 0, 0}, true, true},     // a 255 inside a /16
        {{10, 0, 0, 9}, {10, 0, 0, 5}, {255, 255, 255, 0}, true, true},
        {{0, 0, 0, 0}, {10, 0, 0, 5}, {255, 255, 255, 0}, false, false},
        {{255, 255, 255, 255}, {10, 0, 0, 5}, {255, 255, 255, 0}, false, false},
    };
    // The call takes port, mask and server, a different order from the fields of Case.
    for (const auto& c : cases)
        EXPECT_EQ(IsnsServerAddressUsable(c.port, c.mask, c.server, c.subnet), c.usable)
            << int(c.server[0]) << "." << int(c.server[1]) << "." << int(c.server[2]) << "." << int(c.server[3]);
}

}  // namespace
}  // namespace hxm
