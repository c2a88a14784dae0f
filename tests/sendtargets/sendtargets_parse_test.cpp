// The parser of Send Targets responses on its own: records from names and
// addresses, defaults, capacity, and responses that are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/sendtargets_parse.h"

namespace hxm {
namespace {

// Checks the Send Targets parser and its two address readers on plain bytes, with no adapter or
// target. Text builds a response the way it travels, each string followed by a zero byte, and
// Defaults supplies the address and port for records that name none. The table cases then go
// through one test body, which prefills the output with 0xEE to tell written records from
// untouched ones. A refused response must report no targets and store none, even when its first
// strings were valid. The remaining tests cover the IPv6 and IPv4 text forms and null arguments.
std::vector<HX_UINT8> Text(const std::vector<std::string>& strings) {
    std::vector<HX_UINT8> out;
    for (const auto& s : strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

// The values must agree with kPortal and with the 3260 expected in the table, since a name without
// an address takes its record from here. The tag is not set, and the table expects 0 for it.
SendTargetsDefaults Defaults() {
    SendTargetsDefaults d;
    const HX_UINT8 portal[4] = {192, 168, 9, 9};
    std::memcpy(d.address.IPAddress, portal, 4);
    d.port = 3260;
    return d;
}

// One expected record. The length of the address also decides the expected type: 16 bytes mean
// IPv6, 4 mean IPv4.
struct Want {
    std::string name;
    std::vector<HX_UINT8> address;  // 4 or 16 bytes
    HX_UINT16 port;
    HX_UINT16 tag;
};

// found counts the targets in the whole response, while stored lists only those that fit in
// capacity, so found can be larger. A refused response has found 0 and nothing stored.
struct ParseCase {
    const char* title;
    std::vector<HX_UINT8> text;
    HX_UINT32 capacity;
    HX_UINT32 status;
    HX_UINT32 found;
    std::vector<Want> stored;
};

class SendTargetsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SendTargetsParse, Records) {
    const ParseCase& c = GetParam();
    // One record more than the parser is told about, so that the check after the last stored
    // record stays inside the vector even when the capacity is used up.
    std::vector<DISCOVERED_TARGET> targets(c.capacity + 1);
    std::memset(targets.data(), 0xEE, targets.size() * sizeof(DISCOVERED_TARGET));
    // A start value that no case expects, so a count the parser left unset fails the test.
    HX_UINT32 found = 12345;
    EXPECT_EQ(vnutil_ParseTextCommandPDU(c.text.data(), c.text.size(), Defaults(), targets.data(), c.capacity, &found),
              c.status);
    EXPECT_EQ(found, c.found);
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
        SCOPED_TRACE(i);
        const DISCOVERED_TARGET& t = targets[i];
        const Want& w = c.stored[i];
        // The name is read up to its zero byte. The prefill holds no zeros, so the parser has to
        // write the terminator itself.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.TargetName)), w.name);
        // Packed fields are copied out first: a reference to one may be misaligned.
        const auto type = t.TargetAddr.Type;
        const auto port = t.TCPPort;
        const auto tag = t.TPGID;
        const auto chapIndex = t.CHAPIndex;
        const auto flags = t.Flags;
        EXPECT_EQ(type, w.address.size() == 16 ? 1 : 0);
        EXPECT_EQ(0, std::memcmp(t.TargetAddr.IPAddress, w.address.data(), w.address.size()));
        EXPECT_EQ(port, w.port);
        EXPECT_EQ(tag, w.tag);
        // The prefill is not zero, so the parser must clear the CHAP index and the flags, though
        // no response text sets them.
        EXPECT_EQ(chapIndex, 0);
        EXPECT_EQ(flags, 0u);
    }
    // Nothing is written beyond what was stored.
    const auto* past = reinterpret_cast<const HX_UINT8*>(&targets[c.stored.size()]);
    // For a refused response this is the first byte of the first record: a name read before the
    // error must not have been stored.
    EXPECT_EQ(past[0], 0xEE);
}

// The same address as in Defaults, expected where a target came without one.
const std::vector<HX_UINT8> kPortal = {192, 168, 9, 9};
const std::vector<HX_UINT8> kLinkLocal1 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTargetsParse,
    testing::Values(
        ParseCase{"one name, two addresses",
                  Text({"TargetName=iqn.a", "TargetAddress=10.0.0.5:3260,1", "TargetAddress=10.0.0.6,2"}), 4, 0, 2,
                  {{"iqn.a", {10, 0, 0, 5}, 3260, 1}, {"iqn.a", {10, 0, 0, 6}, 3260, 2}}},
        ParseCase{"names without addresses", Text({"TargetName=iqn.a", "TargetName=iqn.b"}), 4, 0, 2,
                  {{"iqn.a", kPortal, 3260, 0}, {"iqn.b", kPortal, 3260, 0}}},
        ParseCase{"bracketed IPv6", Text({"TargetName=iqn.a", "TargetAddress=[fe80::1]:3260,1"}), 4, 0, 1,
                  {{"iqn.a", kLinkLocal1, 3260, 1}}},
        ParseCase{"IPv6 with a dotted tail and no port",
                  Text({"TargetName=iqn.a", "TargetAddress=[::ffff:10.1.2.3],7"}), 4, 0, 1,
                  {{"iqn.a", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3}, 3260, 7}}},
        ParseCase{"capacity one, three targets",
                  Text({"TargetName=iqn.a", "TargetName=iqn.b", "TargetAddress=1.2.3.4:99,3", "TargetName=iqn.c"}), 1,
                  HX_STATUS_BUFFER_TOO_SMALL, 3, {{"iqn.a", kPortal, 3260, 0}}},
        ParseCase{"padding after the last string",
                  [] {
                      auto t = Text({"TargetName=iqn.a", "TargetAddress=1.2.3.4:5,6"});
                      // Three more zero bytes read as empty strings; they must neither add a
                      // record nor make the response invalid.
                      t.insert(t.end(), {0, 0, 0});
                      return t;
                  }(),
                  4, 0, 1, {{"iqn.a", {1, 2, 3, 4}, 5, 6}}},
        ParseCase{"port 0 and text after the port",
                  Text({"TargetName=iqn.a", "TargetAddress=1.2.3.4:0,9", "TargetAddress=1.2.3.5:3261x,4",
                        "TargetAddress=1.2.3.6:3262,0"}),
                  4, 0, 3, {{"iqn.a", {1, 2, 3, 4}, 3260, 9}, {"iqn.a", {1, 2, 3, 5}, 3261, 0}, {"iqn.a", {1, 2, 3, 6}, 3262, 0}}},
        ParseCase{"largest port and tag", Text({"TargetName=iqn.a", "TargetAddress=1.2.3.4:65535,65535"}), 4, 0, 1,
                  {{"iqn.a", {1, 2, 3, 4}, 65535, 65535}}},
        ParseCase{"empty text", {}, 4, 0, 0, {}},
        // Refused: the whole response is invalid.
        ParseCase{"IPv4 part above 255", Text({"TargetName=iqn.a", "TargetAddress=300.1.1.1:3260,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"port above 65535", Text({"TargetName=iqn.a", "TargetAddress=1.1.1.1:65536,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"tag above 65535", Text({"TargetName=iqn.a", "TargetAddress=1.1.1.1:3260,99999999999"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"three parts", Text({"TargetName=iqn.a", "TargetAddress=1.1.1:3260,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"host name", Text({"TargetName=iqn.a", "TargetAddress=target.example:3260,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"no closing bracket", Text({"TargetName=iqn.a", "TargetAddress=[fe80::1:3260,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"IPv6 text above 39 characters",
                  Text({"TargetName=iqn.a", "TargetAddress=[0000:0000:0000:0000:0000:0000:0000:00001]:1,1"}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"first string not a name", Text({"TargetAddress=1.1.1.1:3260,1"}), 4, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0,
                  {}},
        ParseCase{"name without equals sign", Text({"TargetName"}), 4, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"string over 256 characters", Text({"TargetName=" + std::string(250, 'n')}), 4,
                  HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}},
        ParseCase{"last string without its zero byte",
                  [] {
                      auto t = Text({"TargetName=iqn.a"});
                      const std::string more = "TargetName=iqn.b";
                      // Appended without its zero byte, as in a response cut short. The complete
                      // iqn.a before it is dropped with it, so found is 0.
                      t.insert(t.end(), more.begin(), more.end());
                      return t;
                  }(),
                  4, HX_STATUS_DRIVER_UNKNOWN_ERROR, 0, {}}),
    [](const testing::TestParamInfo<ParseCase>& info) {
        std::string name;
        // GoogleTest allows only letters, digits and underscores in these names, and no
        // duplicates: "empty text" becomes empty_text. The cast is needed because isalnum is
        // undefined for negative char values.
        for (const char* p = info.param.title; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SendTargetsAddress, Ipv6TextForms) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<HX_UINT8> bytes;
    };
    // The double colon may appear once and must stand for at least one group:
    // 2001:DB8::8:800:200C:417A writes six groups, so it fills two, but 1:2:3:4::5:6:7:8 already
    // has eight and is refused. A dotted tail takes the place of the last two groups, so six
    // groups may precede it and nothing may follow it.
    const Case cases[] = {
        {"::", true, std::vector<HX_UINT8>(16, 0)},
        {"::1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"1::", true, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"2001:DB8::8:800:200C:417A", true, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 8, 8, 0, 0x20, 0x0C, 0x41, 0x7A}},
        {"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"::13.1.68.3", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13, 1, 68, 3}},
        {"1:2:3:4:5:6:1.2.3.4", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
        {"1::2::3", false, {}},
        {"1:2:3", false, {}},
        {"1:2:3:4:5:6:7:8:9", false, {}},
        {"1:2:3:4::5:6:7:8", false, {}},
        {"12345::", false, {}},
        {":1:2:3:4:5:6:7", false, {}},
        {"1:2:3:4:5:6:7:", false, {}},
        {"::g", false, {}},
        {"::1.2.3.256", false, {}},
        {"::1.2.3.4:5", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HX_UINT8 out[16];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(ParseIpv6Text(c.text, out), c.ok);
        // The bytes are compared only for accepted text; what a refused one leaves in the buffer
        // is not fixed here.
        if (c.ok) EXPECT_EQ(std::vector<HX_UINT8>(out, out + 16), c.bytes);
    }
}

TEST(SendTargetsAddress, Ipv4TextForms) {
    HX_UINT8 out[4];
    EXPECT_TRUE(ParseIpv4Text("255.0.10.1", out));
    EXPECT_EQ(std::vector<HX_UINT8>(out, out + 4), (std::vector<HX_UINT8>{255, 0, 10, 1}));
    // Exactly four decimal parts up to 255 and nothing else: an empty part, a fifth part and a
    // trailing space are refused. 99999999999 does not fit in 32 bits and must not wrap round to
    // an acceptable value.
    for (const char* bad : {"256.1.1.1", "1.1.1", "1.1.1.1.1", "1..1.1", "1.1.1.1 ", "a.1.1.1", "99999999999.1.1.1", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseIpv4Text(bad, out));
    }
}

TEST(SendTargetsParse, NullTextOrArrayIsSafe) {
    HX_UINT32 found = 7;
    // A null text counts as empty whatever length is given, here 100, so the result is success
    // with no targets.
    EXPECT_EQ(vnutil_ParseTextCommandPDU(nullptr, 100, Defaults(), nullptr, 0, &found), 0u);
    EXPECT_EQ(found, 0u);
    const auto text = Text({"TargetName=iqn.a"});
    // With no array the capacity of 5 is ignored: the one target is counted but has no place,
    // hence the same status as for a full array.
    EXPECT_EQ(vnutil_ParseTextCommandPDU(text.data(), text.size(), Defaults(), nullptr, 5, &found),
              HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(found, 1u);
}

}  // namespace
}  // namespace hxm
