// The translations between the firmware's block and the API records, the
// address check and the defaults conversion, without an adapter.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "config/ifcb_field_map.h"
#include "config/ifcb_records.h"
#include "ground/adapter_table.h"
#include "ground/le.h"
#include "hxm/hxm.h"

namespace hxm {
namespace {

// The tests hand in-memory blocks and records straight to the translation functions. What they
// share is the globalDevice entry at this handle: it supplies the model and acbNotSupported, which
// decide the fields that are carried, so the fixtures reset it before and after a test to keep one
// case's settings out of the next.
constexpr HX_UINT32 kHandle = 9;

using Block = std::array<std::uint8_t, kIfcbSize>;

// Steps of 7 run through all 256 byte values before repeating, so neighbouring bytes differ and a
// shifted or swapped field shows. With seed 3 the block starts 3, 10, 17.
Block PatternBlock(std::uint8_t seed) {
    Block b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

// Sets the whole object, padding and reserved bytes included, to one known value. A field that
// still holds the value after a call was not touched by it.
template <typename T>
T Filled(std::uint8_t value) {
    T t;
    std::memset(&t, value, sizeof t);
    return t;
}

template <typename T>
const std::uint8_t* Bytes(const T& t) {
    return reinterpret_cast<const std::uint8_t*>(&t);
}

class TranslateTest : public testing::TestWithParam<HX_UINT32> {
protected:
    // acbNotSupported is set to 0 because a non-zero value stops the IPv4 address state from being
    // carried by the ACB translation.
    void SetUp() override {
        ResetGlobalDeviceEntry(globalDevice[kHandle]);
        globalDevice[kHandle].hbaModel = GetParam();
        globalDevice[kHandle].acbNotSupported = 0;
    }
    void TearDown() override { ResetGlobalDeviceEntry(globalDevice[kHandle]); }
    // Compares the model constants as numbers, so the expected results depend on their numeric
    // order.
    bool Extended() const { return GetParam() >= HX_MODEL_6132; }
};

// IFCB offsets a translation to the IFCB may change: the carried fields
// (extended ones only on extended adapters), the signature, and for the
// init-FW record byte 0x226.
std::vector<bool> WritableIfcbBytes(ApiRecord record, bool extended) {
    std::vector<bool> w(kIfcbSize, false);
    for (const IfcbField& f : IfcbFieldMap()) {
        // The map gives a field one IFCB offset and a separate offset for either record. A field
        // may therefore be carried by one record and be absent from the other.
        const auto at = record == ApiRecord::InitFw ? f.initFw : f.acb;
        // Fields that go only towards the API record are dropped here: a save must leave their
        // IFCB bytes alone even though the record has a place for them.
        if (at == kNotCarried || (f.flags & kFieldToApiOnly) != 0) continue;
        if ((f.flags & kFieldExt) != 0 && !extended) continue;
        for (std::size_t i = 0; i < f.width; ++i) w[f.ifcb + i] = true;
    }
    for (std::size_t i = 0; i < 4; ++i) w[kIfcbExtSignature + i] = true;
    if (record == ApiRecord::InitFw) w[kIfcbIfcb226] = true;
    return w;
}

// Reads the block into the record, then saves the record back. Any field lost, misplaced or
// byte-swapped in just one direction makes the result differ from the original pattern.
TEST_P(TranslateTest, InitFwRoundTripLeavesTheBlockAsItWasSaveSignatureAndNameEnd) {
    const Block original = PatternBlock(3);
    Block ifcb = original;
    auto fw = Filled<ISCSI_INIT_FW>(0xAA);
    // The second argument is the direction: 1 fills the record from the block, 0 writes the record
    // into the block.
    EXPECT_EQ(translatePassthruInitFW(kHandle, 1, &fw, ifcb.data()), 0u);
    EXPECT_EQ(ifcb, original) << "reading must not change the block";
    EXPECT_EQ(translatePassthruInitFW(kHandle, 0, &fw, ifcb.data()), 0u);
    Block expected = original;
    StoreLe32(expected.data(), kIfcbExtSignature, kIfcbExtSignatureValue);
    // The save puts a terminator into the last byte of the name area, so the pattern byte there is
    // lost even though the read had delivered it.
    expected[kIfcbName + kIfcbNameSize - 1] = 0;
    // Older adapters do not fill the record's 0x2FA but save it to 0x226.
    if (!Extended()) expected[kIfcbIfcb226] = 0xAA;
    EXPECT_EQ(ifcb, expected);
}

TEST_P(TranslateTest, AcbRoundTripLeavesTheBlockAsItWasSaveSignature) {
    const Block original = PatternBlock(5);
    Block ifcb = original;
    auto acb = Filled<ISCSI_ACB>(0x55);
    translatePassthruACB(kHandle, 1, &acb, ifcb.data());
    translatePassthruACB(kHandle, 0, &acb, ifcb.data());
    Block expected = original;
    StoreLe32(expected.data(), kIfcbExtSignature, kIfcbExtSignatureValue);
    if (!Extended()) expected[kIfcbIfcb226] = original[kIfcbIfcb226];  // the ACB does not write it there
    EXPECT_EQ(ifcb, expected);
}

// A record full of one value, written onto a zero block: only the bytes the
// record carries on this model change.
TEST_P(TranslateTest, SavesWriteOnlyTheFieldsTheModelCarries) {
    for (ApiRecord record : {ApiRecord::InitFw, ApiRecord::Acb}) {
        Block ifcb{};
        if (record == ApiRecord::InitFw) {
            auto fw = Filled<ISCSI_INIT_FW>(0x5C);
            translatePassthruInitFW(kHandle, 0, &fw, ifcb.data());
        } else {
            auto acb = Filled<ISCSI_ACB>(0x5C);
            translatePassthruACB(kHandle, 0, &acb, ifcb.data());
        }
        const auto writable = WritableIfcbBytes(record, Extended());
        for (std::size_t i = 0; i < kIfcbSize; ++i) {
            if (!writable[i]) {
                EXPECT_EQ(ifcb[i], 0) << "IFCB byte " << std::hex << i << " was written";
            }
        }
        EXPECT_EQ(LoadLe32(ifcb.data(), kIfcbExtSignature), kIfcbExtSignatureValue);
        if (record == ApiRecord::InitFw) {
            EXPECT_EQ(ifcb[kIfcbIfcb226], 0x5C) << "0x226 is written on every model";
        }
        // Comparing two booleans covers both outcomes in one line: the byte must be written on
        // extended adapters and must stay zero on the others.
        EXPECT_EQ(ifcb[0x210] != 0, Extended()) << "IPv6 address only on extended adapters";
    }
}

// Seed 1 puts 0x71 at 0x210 (528 * 7 + 1 = 3697, low byte 0x71), which differs from the 0xEE fill.
// A byte still equal to 0xEE thus proves that the read skipped the field.
TEST_P(TranslateTest, ReadsLeaveIpv6PartOfTheRecordAloneOnOlderAdapters) {
    Block ifcb = PatternBlock(1);
    auto fw = Filled<ISCSI_INIT_FW>(0xEE);
    translatePassthruInitFW(kHandle, 1, &fw, ifcb.data());
    EXPECT_EQ(fw.Ifcb210.IPAddress[0] == 0xEE, !Extended());
    EXPECT_EQ(fw.Ifcb208 == 0xEEEE, !Extended());
    EXPECT_EQ(fw.Ifcb270 == 0xEEEEEEEE, !Extended());
    if (Extended()) {
        // The unary plus yields a temporary value, so EXPECT_EQ, which takes its arguments by
        // reference, does not bind to the record's field itself.
        EXPECT_EQ(+fw.Ifcb210.Type, HX_IPADDR_TYPE_IPV6);
        EXPECT_EQ(std::memcmp(fw.Ifcb210.IPAddress, ifcb.data() + 0x210, 16), 0);
        EXPECT_EQ(+fw.Ifcb0E0.Type, 0) << "the type word of the read-only IPv4 slot";
        EXPECT_EQ(std::memcmp(fw.Ifcb0E0.IPAddress, ifcb.data() + 0x0E0, 4), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TranslateTest,
                         testing::Values(HX_MODEL_6110, HX_MODEL_6122, HX_MODEL_6132, HX_MODEL_6B42, HX_MODEL_6C42),
                         [](const testing::TestParamInfo<HX_UINT32>& info) {
                             // Test name suffixes must be unique and made of letters, digits or
                             // underscores. A 32-bit model needs at most 8 hex digits, so with the
                             // letter and the terminator 10 of the 16 bytes are used.
                             char name[16];
                             std::snprintf(name, sizeof name, "m%X", info.param);
                             return std::string(name);
                         });

class FieldRulesTest : public testing::Test {
protected:
    void SetUp() override {
        ResetGlobalDeviceEntry(globalDevice[kHandle]);
        globalDevice[kHandle].hbaModel = HX_MODEL_6B42;
    }
    void TearDown() override { ResetGlobalDeviceEntry(globalDevice[kHandle]); }
};

// Port-style words are big-endian in the block and native in the record, so both directions have
// to swap. The 0x77 fill shows how far an address read reaches into its slot.
TEST_F(FieldRulesTest, BigEndianWordsAndAddressSlots) {
    Block ifcb{};
    ifcb[0x054] = 0x0C, ifcb[0x055] = 0xBC;  // 3260
    ifcb[0x220] = 0x12, ifcb[0x221] = 0x34;
    const std::uint8_t ip[4] = {10, 1, 2, 3};
    std::memcpy(ifcb.data() + 0x050, ip, 4);
    auto fw = Filled<ISCSI_INIT_FW>(0x77);
    translatePassthruInitFW(kHandle, 1, &fw, ifcb.data());
    EXPECT_EQ(+fw.Ifcb054, 3260);
    EXPECT_EQ(+fw.Ifcb220, 0x1234);
    EXPECT_EQ(std::memcmp(fw.IPAddress.IPAddress, ip, 4), 0);
    // The type comes from the kind of slot, not from the block: the fill had left 0x7777 here, and
    // the read replaces it.
    EXPECT_EQ(+fw.IPAddress.Type, HX_IPADDR_TYPE_IPV4);
    EXPECT_EQ(fw.IPAddress.IPAddress[4], 0x77) << "bytes beyond the IPv4 address are left alone";
    EXPECT_EQ(fw.IPAddress.Reserved[0], 0x77);

    fw.Ifcb054 = 0x0102;
    fw.SubnetMask.Type = HX_IPADDR_TYPE_IPV6;  // ignored for an IPv4 slot
    // All 16 bytes are set so that a save which believed the IPv6 type would run past 0x063 and
    // into 0x064.
    std::memset(fw.SubnetMask.IPAddress, 0x11, 16);
    translatePassthruInitFW(kHandle, 0, &fw, ifcb.data());
    EXPECT_EQ(ifcb[0x054], 0x01);
    EXPECT_EQ(ifcb[0x055], 0x02);
    EXPECT_EQ(ifcb[0x063], 0x11);
    EXPECT_EQ(ifcb[0x064], 0) << "an IPv4 slot takes 4 bytes";
}

// The save and the read treat the last name byte differently. Saving 224 characters keeps indexes
// 0 to 222 and zeroes 223, while reading delivers all 224 bytes and puts the terminator behind
// them, at record index 224.
TEST_F(FieldRulesTest, InitFwNameIsCutTo223AndTerminatedOnRead) {
    Block ifcb{};
    auto fw = Filled<ISCSI_INIT_FW>(0);
    std::memset(fw.iSCSIName, 'n', 224);
    translatePassthruInitFW(kHandle, 0, &fw, ifcb.data());
    EXPECT_EQ(ifcb[kIfcbName + 222], 'n');
    EXPECT_EQ(ifcb[kIfcbName + 223], 0);

    std::memset(ifcb.data() + kIfcbName, 'm', kIfcbNameSize);
    std::memset(fw.iSCSIName, 'x', sizeof fw.iSCSIName);
    fw.ParamSet.Param09 = 0x99;
    translatePassthruInitFW(kHandle, 1, &fw, ifcb.data());
    EXPECT_EQ(fw.iSCSIName[223], 'm');
    EXPECT_EQ(fw.iSCSIName[224], 0);
    // The read ends its work at the terminator; the remainder of the record's name buffer keeps
    // what the caller had there.
    EXPECT_EQ(fw.iSCSIName[225], 'x');
    EXPECT_EQ(+fw.ParamSet.Param09, 0) << "byte 0x2B8 is cleared by every read";
}

// Unlike the init-FW record, a full name survives the save here, and the read adds no terminator.
// A caller must not treat the record's name as a C string without bounding it to 224 bytes.
TEST_F(FieldRulesTest, AcbNameCarriesAll224BytesWithoutTerminator) {
    Block ifcb{};
    auto acb = Filled<ISCSI_ACB>(0);
    std::memset(acb.iSCSIName, 'n', 224);
    translatePassthruACB(kHandle, 0, &acb, ifcb.data());
    EXPECT_EQ(ifcb[kIfcbName + 223], 'n');

    std::memset(acb.iSCSIName, 'x', sizeof acb.iSCSIName);
    translatePassthruACB(kHandle, 1, &acb, ifcb.data());
    EXPECT_EQ(acb.iSCSIName[223], 'n');
    EXPECT_EQ(acb.iSCSIName[224], 'x');
}

// With support, the 5 travels from block to record and on to the second block. Without it, the
// read leaves the 0x33 fill and the save leaves zero, although the record holds a non-zero value
// that could have been written.
TEST_F(FieldRulesTest, AcbAddressStateOnlyWhileTheFirmwareServesAcbs) {
    Block ifcb{};
    ifcb[kIfcbIPv4AddressState] = 5;
    for (HX_UINT32 notSupported : {0u, HX_STATUS_DRIVER_NOT_SUPPORTED}) {
        globalDevice[kHandle].acbNotSupported = notSupported;
        auto acb = Filled<ISCSI_ACB>(0x33);
        translatePassthruACB(kHandle, 1, &acb, ifcb.data());
        EXPECT_EQ(+acb.IPv4AddressState, notSupported == 0 ? 5 : 0x33);
        Block out{};
        translatePassthruACB(kHandle, 0, &acb, out.data());
        EXPECT_EQ(out[kIfcbIPv4AddressState], notSupported == 0 ? 5 : 0);
    }
}

// ---- Address check ----------------------------------------------------------

struct AddressCase {
    // One row drives both record types, so the expected status and fill must hold for the init-FW
    // record and for the ACB alike.
    const char* what;
    HX_UINT32 model;
    // Zero means IPv4 with 4 bytes to examine; any other value means IPv6 with 16.
    std::uint16_t type;
    std::uint8_t firstByte;  // 0: all-zero address
    bool zeroAllowed;
    bool skip;
    HX_UINT32 status;
    std::uint8_t savedFill;  // what the address bytes hold afterwards
};

class AddressCheckTest : public testing::TestWithParam<AddressCase> {};

// The same check runs on both records, with a table of places telling it where the address and the
// option words lie. The option bits therefore go into ParamSet for init-FW and into Ifcb032 and
// Ifcb206 for the ACB.
TEST_P(AddressCheckTest, InitFwAndAcb) {
    const AddressCase& c = GetParam();
    ResetGlobalDeviceEntry(globalDevice[kHandle]);
    globalDevice[kHandle].hbaModel = c.model;
    const std::size_t n = c.type != 0 ? 16 : 4;

    auto fw = Filled<ISCSI_INIT_FW>(0);
    fw.IPAddress.Type = c.type;
    fw.IPAddress.IPAddress[0] = c.firstByte;
    fw.ParamSet.Param0D = c.zeroAllowed ? HX_IFCB032_ZERO_ADDRESS_ALLOWED : 0;
    fw.ParamSet.Param13 = c.skip ? HX_IFCB206_SKIP_ADDRESS_CHECK : 0;
    EXPECT_EQ(CheckRecordAddress(kHandle, &fw, kInitFwPlaces), c.status) << c.what;

    auto acb = Filled<ISCSI_ACB>(0);
    acb.IPAddress.Type = c.type;
    acb.IPAddress.IPAddress[0] = c.firstByte;
    acb.Ifcb032 = c.zeroAllowed ? HX_IFCB032_ZERO_ADDRESS_ALLOWED : 0;
    acb.Ifcb206 = c.skip ? HX_IFCB206_SKIP_ADDRESS_CHECK : 0;
    EXPECT_EQ(CheckRecordAddress(kHandle, &acb, kAcbPlaces), c.status) << c.what;

    // The loop starts at 1 because byte 0 carries the row's own first byte, such as 10. For a
    // permitted zero IPv4 address, bytes 1 to 3 become 0xFF and bytes 4 to 15 stay zero, so the
    // fill must not exceed the address length.
    for (const ISCSIIPADDR* a : {&fw.IPAddress, &acb.IPAddress}) {
        for (std::size_t i = 1; i < 16; ++i)
            EXPECT_EQ(a->IPAddress[i], i < n ? c.savedFill : 0) << c.what << " byte " << i;
    }
    ResetGlobalDeviceEntry(globalDevice[kHandle]);
}

// The skip bit wins over the zero-allowed bit where it is honoured: the Gen2 row sets both and the
// address is not filled. On 6122 and 6110 the bit has no effect, so the zero address is refused or
// filled as usual.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressCheckTest,
    testing::Values(
        AddressCase{"IPv4 set", HX_MODEL_6122, 0, 10, false, false, 0, 0},
        AddressCase{"IPv4 zero refused", HX_MODEL_6122, 0, 0, false, false, HX_STATUS_INVALID_INITFW, 0},
        AddressCase{"IPv4 zero allowed", HX_MODEL_6122, 0, 0, true, false, 0, 0xFF},
        AddressCase{"IPv6 zero refused", HX_MODEL_6B42, 1, 0, false, false, HX_STATUS_INVALID_INITFW, 0},
        AddressCase{"IPv6 zero allowed: 16 bytes", HX_MODEL_6B42, 1, 0, true, false, 0, 0xFF},
        AddressCase{"skip on 6132", HX_MODEL_6132, 0, 0, false, true, 0, 0},
        AddressCase{"skip on Gen2", HX_MODEL_6B42, 0, 0, true, true, 0, 0},
        AddressCase{"skip ignored on 6122", HX_MODEL_6122, 0, 0, false, true, HX_STATUS_INVALID_INITFW, 0},
        AddressCase{"skip ignored on 6110", HX_MODEL_6110, 0, 0, true, true, 0, 0xFF}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::to_string(info.index); });

// ---- Defaults and option words ------------------------------------------------

TEST(DefaultsTest, MergesOnlyWhatTheDefaultsCarryEachAddressByItsOwnType) {
    std::vector<std::uint8_t> d(kIfcbDefaultsSize, 0);
    // The values run from 0x40 to 0x7C, never zero and never 0xC3. Copied bytes thus stand apart
    // from the record's fill, from cleared bytes and from the fixed values checked below.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0x40 + i % 61);
    d[0x01] = 3;
    // The four addresses lie 20 bytes apart at 0x08, 0x1C, 0x30 and 0x44, with the type 16 bytes
    // into each. Mixed types show that one address's length is not applied to the next.
    StoreLe16(d.data(), 0x18, 1);  // IPAddress: IPv6, 16 bytes
    StoreLe16(d.data(), 0x2C, 0);  // SubnetMask: 4 bytes
    StoreLe16(d.data(), 0x40, 0);
    StoreLe16(d.data(), 0x54, 1);
    // The 11th byte is the terminator. Pattern bytes remain behind it in the defaults, so a plain
    // block copy would bring them into the record.
    std::memcpy(d.data() + 0xDC, "short text", 11);
    // None of the 224 name bytes is zero, so the terminator has to be added at record index 224.
    d[0xFC + 224 - 1] = 'Z';  // the name fills its 224 bytes

    auto fw = Filled<ISCSI_INIT_FW>(0xC3);
    DefaultsToInitFw(d.data(), &fw);
    EXPECT_EQ(+fw.Version, 3);
    EXPECT_EQ(+fw.Ifcb002, LoadLe16(d.data(), 0x02));
    EXPECT_EQ(+fw.Ifcb00A, LoadLe16(d.data(), 0x04));
    EXPECT_EQ(std::memcmp(fw.IPAddress.IPAddress, d.data() + 0x08, 16), 0);
    EXPECT_EQ(+fw.IPAddress.Type, 1);
    EXPECT_EQ(std::memcmp(fw.SubnetMask.IPAddress, d.data() + 0x1C, 4), 0);
    EXPECT_EQ(fw.SubnetMask.IPAddress[4], 0xC3) << "a type-0 address copies 4 bytes";
    EXPECT_EQ(fw.Ifcb070.IPAddress[4], 0xC3);
    EXPECT_EQ(std::memcmp(fw.DefaultsAddress4.IPAddress, d.data() + 0x44, 16), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(fw.Ifcb090), "short text");
    EXPECT_EQ(fw.Ifcb090[31], 0) << "the text is copied as a string, the rest cleared";
    EXPECT_EQ(fw.iSCSIName[223], 'Z');
    EXPECT_EQ(fw.iSCSIName[224], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(fw.iSCSIName[225]), 0xC3);
    // These values cannot have come from the defaults, whose pattern holds no byte below 0x40:
    // 1500 is 0x05DC. The conversion sets them itself.
    EXPECT_EQ(+fw.Ifcb008, 1500);
    EXPECT_EQ(+fw.Ifcb006, 8);
    EXPECT_EQ(+fw.Ifcb0C9, 0);
    EXPECT_EQ(+fw.ParamSet.Param27, 10) << "Ifcb03C is fixed after the option words";
    EXPECT_EQ(+fw.ParamSet.Param0B, LoadLe16(d.data(), 0x1FC + 0x08));
    EXPECT_EQ(+fw.ParamSet.Param0F, 0xC3C3) << "not an option word of the defaults";
    EXPECT_EQ(fw.Reserved05F[0], 0xC3);
    EXPECT_EQ(+fw.IPv4AddressState, 0xC3);
    EXPECT_EQ(+fw.Ifcb270, 0xC3C3C3C3u);
}

// Byte i holds i + 1, so a value tells where it was read: Param0D is 0x0C0B and thus comes from
// bytes 10 and 11, low byte first.
TEST(ParamSetTest, FirmwareFormRoundTripKeepsUncarriedBytes) {
    std::array<std::uint8_t, kFwParamSetSize> fw;
    for (std::size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<std::uint8_t>(i + 1);
    auto api = Filled<PARAM_SET>(0xEE);
    ParamSetFromFw(fw.data(), &api);
    EXPECT_EQ(+api.Param00, 0x0201);
    EXPECT_EQ(+api.Param09, 7);
    EXPECT_EQ(+api.Param0D, 0x0C0B);
    EXPECT_EQ(+api.Param11, 0x0E0D);
    EXPECT_EQ(+api.Param21, 0x1C1B);
    EXPECT_EQ(+api.Param25, 0x1E1D);
    EXPECT_EQ(api.Param29[31], 64);
    EXPECT_EQ(+api.Param0F, 0xEEEE);
    EXPECT_EQ(api.Param04[0], 0xEE);

    std::array<std::uint8_t, kFwParamSetSize> back;
    // Firmware bytes 4 and 5 have no counterpart in the API form. The 0xAB fill shows that writing
    // back leaves them to the caller instead of clearing them.
    back.fill(0xAB);
    ParamSetToFw(&api, back.data());
    for (std::size_t i = 0; i < back.size(); ++i) {
        const std::uint8_t expected = (i == 4 || i == 5) ? 0xAB : fw[i];
        EXPECT_EQ(back[i], expected) << i;
    }
}

}  // namespace
}  // namespace hxm
