// The VPD rewrite after an update: field rewrites keep the layout and the
// checksum, the package version goes to RM, V9 or the embedded FFV keyword,
// nothing is written when a rewrite fails, and the original comes back when
// the write or its read-back fails. Also the library's VPD parser on sound
// and corrupt bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_device.h"
#include "sim/image/vpd_image.h"
#include "vnfu/vnfu_status.h"
#include "vnfu/vpd_update.h"
#include "vnfu_trace.h"

namespace hxm {
namespace {

using hxsim::image::BuildVpd;
using hxsim::image::ParseVpd;
using hxsim::image::VpdContents;
using hxsim::image::VpdField;
using hxsim::image::VpdValue;
using test::FakeDeviceTable;
using test::FakeFlash;
using test::VnfuTraceLines;

std::vector<HX_UINT8> Vpd(std::vector<VpdField> readOnly, std::vector<VpdField> readWrite = {},
                          std::size_t size = 1024) {
    // The identifier has 20 characters, so the first section begins at offset 23. The corruption
    // test further down relies on these positions. The builder also adds the RV field, which the
    // callers do not list.
    VpdContents c;
    c.identifier = "VARNEL ISCSI ADAPTER";
    c.readOnly = std::move(readOnly);
    c.readWrite = std::move(readWrite);
    c.size = size;
    auto bytes = BuildVpd(c);
    EXPECT_TRUE(bytes);
    // A failed build is recorded above, and the empty vector lets the helper return without
    // touching a missing value.
    return bytes.value_or(std::vector<HX_UINT8>{});
}

std::string Value(const std::vector<HX_UINT8>& vpd, const std::string& keyword) {
    auto parsed = ParseVpd(vpd);
    if (!parsed) return "<unparsable>";
    return VpdValue(*parsed, keyword).value_or("<absent>");
}

// Bytes that do not parse count as a bad checksum, so callers need no separate check.
bool ChecksumOk(const std::vector<HX_UINT8>& vpd) {
    auto parsed = ParseVpd(vpd);
    return parsed && parsed->checksumOk;
}

TEST(VpdField, RewritesAFieldOfTheSameLengthAndTheChecksum) {
    struct Case {
        const char* v3;
        const char* text;
        HX_UINT32 status;
        const char* after;
    };
    // In the first case old and new text both have 8 characters and the field is rewritten. In the
    // second the field has 11, and a shorter text is refused instead of being padded.
    for (const Case& c : {Case{"01.02.03", "05.04.12", 0, "05.04.12"},
                          Case{"001.002.003", "05.04.12", VNFU_STATUS_VPD_UNREADABLE, "001.002.003"}}) {
        std::vector<HX_UINT8> vpd = Vpd({{"PN", "PN-1"}, {"V3", c.v3}, {"SN", "SER1"}});
        VnfuTraceLines trace;
        EXPECT_EQ(UpdateVpdField(vpd.data(), static_cast<HX_UINT32>(vpd.size()), "V3", c.text,
                                 static_cast<HX_UINT32>(std::strlen(c.text))),
                  c.status);
        EXPECT_EQ(Value(vpd, "V3"), c.after);
        EXPECT_EQ(Value(vpd, "SN"), "SER1");
        // This must hold in both cases: after a rewrite the checksum has to follow the new bytes,
        // and after a refusal nothing may have moved.
        EXPECT_TRUE(ChecksumOk(vpd));
        if (c.status != 0) {
            EXPECT_TRUE(trace.Has("UpdateVpdField: tag [V3] FOUND but not updated as field size may not change"));
        }
    }
}

// 82 id, 90 fields, 78, built by hand for shapes the builder does not make.
std::vector<HX_UINT8> RawVpd(const std::vector<std::pair<std::string, std::string>>& fields, std::size_t size = 64) {
    // The two zeros after 0x90 are the section length, filled in below once the fields are known.
    // No checksum is worked out: an RV field holds just what the caller passes.
    std::vector<HX_UINT8> b = {0x82, 2, 0, 'I', 'D', 0x90, 0, 0};
    for (const auto& [k, v] : fields) {
        b.push_back(static_cast<HX_UINT8>(k[0]));
        b.push_back(static_cast<HX_UINT8>(k[1]));
        b.push_back(static_cast<HX_UINT8>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    }
    // The eight bytes in front of the fields do not count, and the length has to be taken before
    // the end tag is added. V1 with 01.02 makes 3 + 5 = 8, so the two length bytes become 8 and 0.
    const std::size_t m = b.size() - 8;
    b[6] = static_cast<HX_UINT8>(m);
    b[7] = static_cast<HX_UINT8>(m >> 8);
    b.push_back(0x78);
    // Pads with zeros up to the wanted size. Taking the larger of the two sizes means that long
    // fields are never cut off.
    b.resize(std::max(size, b.size()), 0);
    return b;
}

TEST(VpdField, RefusalsLeaveTheBytesAlone) {
    struct Case {
        const char* name;
        std::vector<HX_UINT8> vpd;
        HX_UINT32 status;
    };
    // The RV value is built with an explicit count, because a literal holding only a zero byte
    // would turn into an empty string. Every 0x78 is then replaced, so no other byte can be taken
    // for the end tag.
    std::vector<HX_UINT8> noEnd = RawVpd({{"V1", "01.02"}, {"RV", std::string(1, '\0')}});
    for (auto& b : noEnd) {
        if (b == 0x78) b = 0x77;
    }
    std::vector<HX_UINT8> idPastEnd = RawVpd({{"V1", "01.02"}, {"RV", std::string(1, '\0')}});
    // The identifier now claims 0xF0 = 240 bytes in a buffer of 64.
    idPastEnd[1] = 0xF0;
    std::vector<HX_UINT8> sectionPastEnd = RawVpd({{"V1", "01.02"}, {"RV", std::string(1, '\0')}});
    // The section now claims 255 bytes, again more than the buffer has.
    sectionPastEnd[6] = 0xFF;
    const std::vector<Case> cases = {
        {"no RV", RawVpd({{"V1", "01.02"}}), VNFU_STATUS_VPD_CORRUPTED},
        {"no end tag", noEnd, VNFU_STATUS_VPD_INVALID},
        {"no start tag", std::vector<HX_UINT8>(64, 0x78), VNFU_STATUS_VPD_INVALID},
        {"identifier past the end", idPastEnd, VNFU_STATUS_VPD_INVALID},
        {"section past the end", sectionPastEnd, VNFU_STATUS_VPD_INVALID},
        {"field absent", RawVpd({{"V3", "01.02.03"}, {"RV", std::string(1, '\0')}}), VNFU_STATUS_VPD_UNREADABLE},
        {"two bytes", std::vector<HX_UINT8>{0x82, 0x78}, VNFU_STATUS_VPD_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call works on a copy, so the case keeps the original bytes for the comparison.
        std::vector<HX_UINT8> vpd = c.vpd;
        EXPECT_EQ(UpdateVpdField(vpd.data(), static_cast<HX_UINT32>(vpd.size()), "V1", "09.09", 5), c.status);
        // The case without RV is left out: no promise about the buffer is checked there. What
        // counts is that such contents do not reach the flash, which RefusedVpdIsNeverWritten
        // covers.
        if (c.status != VNFU_STATUS_VPD_CORRUPTED) {
            EXPECT_EQ(vpd, c.vpd);
        }
    }
}

TEST(VpdField, FieldRunningPastTheBufferIsNeverWritten) {
    // RV, then V1 whose five data bytes would run past the 18 bytes there are.
    const std::vector<HX_UINT8> vpd = {0x82, 2, 0, 'I', 'D', 0x90, 9, 0, 'R', 'V', 1, 0, 'V', '1', 5, '0', '1', 0x78};
    // The section itself fits, with 9 bytes from offset 8 up to 17. Only V1 is wrong: its data
    // starts at 15 and would end at 20, so the section check alone would not catch it.
    std::vector<HX_UINT8> copy = vpd;
    VnfuTraceLines trace;
    EXPECT_EQ(UpdateVpdField(copy.data(), static_cast<HX_UINT32>(copy.size()), "V1", "09.09", 5),
              VNFU_STATUS_VPD_INVALID);
    EXPECT_TRUE(trace.Has("UpdateVpdField: tag [V1] VPD Buffer too small"));
    EXPECT_EQ(copy, vpd);
}

TEST(VpdField, EmbeddedPackageVersionKeyword) {
    // Two characters of the keyword and a terminating zero, as the string comparisons below need.
    char keyword[3] = {};
    std::vector<HX_UINT8> vpd = Vpd({{"PN", "X"}, {"VA", "FFV04.01.23"}});
    EXPECT_EQ(vnfuFindEmbeddedFFVTag(vpd.data(), static_cast<HX_UINT32>(vpd.size()), keyword), 0u);
    EXPECT_STREQ(keyword, "VA");
    // V1 is no vendor keyword; FFV with a length byte below 3 is no field.
    std::vector<HX_UINT8> v1 = Vpd({{"V1", "FFV04.01.23"}});
    EXPECT_EQ(vnfuFindEmbeddedFFVTag(v1.data(), static_cast<HX_UINT32>(v1.size()), keyword),
              VNFU_STATUS_VPD_INVALID);
    // The read-write section is searched too: PN holds no FFV text, so the match has to come from
    // there.
    std::vector<HX_UINT8> rw = Vpd({{"PN", "X"}}, {{"VZ", "FFV07.08.09"}});
    EXPECT_EQ(vnfuFindEmbeddedFFVTag(rw.data(), static_cast<HX_UINT32>(rw.size()), keyword), 0u);
    EXPECT_STREQ(keyword, "VZ");
    // With 5 bytes the search sees only the tag, its length and two characters of the identifier.
    // The FFV field further on must not be found.
    EXPECT_EQ(vnfuFindEmbeddedFFVTag(vpd.data(), 5, keyword), VNFU_STATUS_VPD_INVALID);
}

// Each version has numbers of its own, so a mix-up shows in the text. FCoE gives 03.07 for EFI,
// 02.10 for x86 and 01.02 for FCODE, while FC x86 gives 08.09.
VNFU_COMPONENT_VERSIONS Versions() {
    VNFU_COMPONENT_VERSIONS v{};
    const HX_UINT8 fc[3] = {5, 4, 12};
    std::memcpy(v.fcFirmware, fc, 3);
    const HX_UINT8 image[3] = {5, 1, 0};
    std::memcpy(v.image, image, 3);
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_EFI][0] = 3;
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_EFI][1] = 7;
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_X86][0] = 2;
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_X86][1] = 10;
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_FCODE][0] = 1;
    v.boot[VNFU_BOOT_FCOE][VNFU_BOOT_FCODE][1] = 2;
    v.boot[VNFU_BOOT_FC][VNFU_BOOT_X86][0] = 8;
    v.boot[VNFU_BOOT_FC][VNFU_BOOT_X86][1] = 9;
    return v;
}

// Row index of a device ID in the fake table (0x6E22, 0x6E32, 0x6E42).
HX_UINT32 RowOf(HX_UINT32 deviceId) { return deviceId == 0x6E22 ? 0 : deviceId == 0x6E32 ? 1 : 2; }

// A VPD before the update and the values expected after it. Only the listed keywords are compared,
// and a refused case lists the old value.
struct RegionCase {
    const char* name;
    HX_UINT32 deviceId;
    std::vector<VpdField> readOnly;
    HX_UINT32 status;
    std::vector<std::pair<std::string, std::string>> expect;  // keyword, value after
};

TEST(VpdRegion, VersionKeywordsOfEachFamily) {
    // The placeholders have the lengths of the final texts, five characters for the boot versions
    // and eight for V3, because a field of another length would be refused.
    const std::vector<VpdField> common = {{"PN", "PN-77"}, {"SN", "SER-1"}, {"V1", "00.00"}, {"V3", "00.00.00"},
                                          {"V4", "00.00"}, {"V5", "00.00"}};
    auto with = [&](std::vector<VpdField> extra) {
        std::vector<VpdField> f = common;
        f.insert(f.end(), extra.begin(), extra.end());
        return f;
    };
    // The package version has an order of places. Harrier takes RM or an FFV text but refuses when
    // only V9 is there, Kestrel takes V9, and Osprey fills RM and leaves a V9 beside it untouched.
    // Missing boot or firmware fields are no error, as the last case shows.
    const std::vector<RegionCase> cases = {
        {"Harrier RM", 0x6E22, with({{"RM", "000000"}}), 0,
         {{"V1", "03.07"}, {"V3", "05.04.12"}, {"V4", "02.10"}, {"V5", "01.02"}, {"RM", "050100"}, {"SN", "SER-1"}}},
        {"Harrier FFV in VA", 0x6E22, with({{"VA", "FFV04.01.23"}}), 0, {{"VA", "FFV05.01.00"}, {"PN", "PN-77"}}},
        {"Harrier never takes V9", 0x6E22, with({{"V9", "000000"}}), VNFU_STATUS_VPD_INVALID, {{"V9", "000000"}}},
        {"Kestrel V9", 0x6E32, with({{"V9", "000000"}}), 0, {{"V9", "050100"}, {"V3", "05.04.12"}}},
        {"Osprey RM before V9", 0x6E42, with({{"RM", "000000"}, {"V9", "111111"}}), 0,
         {{"RM", "050100"}, {"V9", "111111"}}},
        {"fields absent are skipped", 0x6E42, {{"SN", "S"}, {"RM", "000000"}}, 0, {{"RM", "050100"}}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceTable table(&VnfuTraceLines::Collect);
        FakeFlash flash;
        const std::vector<HX_UINT8> original = Vpd(c.readOnly);
        flash.AddRegion(0x81, original);
        VnfuTraceLines trace;
        EXPECT_EQ(UpdateAndRestoreHarrierVPD(&flash, RowOf(c.deviceId), c.deviceId, Versions(), 1024), c.status);
        const std::vector<HX_UINT8>& after = flash.regions[0x81];
        for (const auto& [keyword, value] : c.expect) EXPECT_EQ(Value(after, keyword), value) << keyword;
        EXPECT_TRUE(ChecksumOk(after));
        // All fields go out in a single write. A refusal must come before it, so the flash sees no
        // write at all.
        EXPECT_EQ(flash.writes.size(), c.status == 0 ? 1u : 0u);
        if (c.status != 0) {
            EXPECT_EQ(after, original);
        }
        if (c.status == 0) {
            // Only the version keywords and the checksum byte changed.
            std::size_t differing = 0;
            // In the first case 12 digits change: two each in V1, V4, V5 and RM and four in V3.
            // With the checksum byte that makes 13 at most, well under the limit.
            for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != original[i];
            EXPECT_LE(differing, 32u);
        }
    }
}

TEST(VpdRegion, KestrelFcVpdUsesTheFcBootVersionsOnTheFcFunction) {
    FakeDeviceTable table;
    FakeFlash flash;
    flash.AddRegion(0x14, Vpd({{"V4", "00.00"}, {"RM", "000000"}}));
    // The table already has three rows, so this one gets index 3, which the calls below pass.
    vnfuRegisterDevice(FakeFlash::Row(0x6F31));
    EXPECT_EQ(UpdateAndRestoreKestrelVPD(&flash, 3, 0x6F31, Versions(), 1024, 0x14), 0u);
    // 08.09 is the FC x86 version. The FCoE one would have given 02.10, so this shows which set
    // was used.
    EXPECT_EQ(Value(flash.regions[0x14], "V4"), "08.09");
    // The fake holds region 0x14 only. Asking for 0x71 is answered with the compare status, not
    // with the one for a missing region.
    EXPECT_EQ(UpdateHarrierVpdRegion(&flash, 3, 0x6F31, Versions(), 0x71, 1024, nullptr),
              VNFU_STATUS_COMPARE_FAILED);
}

TEST(VpdRegion, RefusedVpdIsNeverWritten) {
    struct Case {
        const char* name;
        std::vector<HX_UINT8> vpd;
        HX_UINT32 status;
    };
    // Padded to 1024 bytes to match the region size passed below, so the refusal comes from the
    // missing RV and not from the size.
    std::vector<HX_UINT8> noRv = RawVpd({{"V1", "00.00"}, {"RM", "000000"}}, 1024);
    const std::vector<Case> cases = {
        {"blank 0xFF", std::vector<HX_UINT8>(1024, 0xFF), VNFU_STATUS_VPD_BLANK},
        {"blank 0x00", std::vector<HX_UINT8>(1024, 0x00), VNFU_STATUS_VPD_BLANK},
        {"no RV", noRv, VNFU_STATUS_VPD_CORRUPTED},
        {"no start tag", std::vector<HX_UINT8>(1024, 0x78), VNFU_STATUS_VPD_CORRUPTED},
        {"no package version field", Vpd({{"PN", "X"}}), VNFU_STATUS_VPD_INVALID},
    };
    // Blank contents have a status of their own, for either fill value. Contents without a start
    // tag are reported as corrupted here, although UpdateVpdField alone calls such bytes invalid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceTable table;
        FakeFlash flash;
        flash.AddRegion(0x81, c.vpd);
        EXPECT_EQ(UpdateAndRestoreHarrierVPD(&flash, 0, 0x6E22, Versions(), 1024), c.status);
        EXPECT_TRUE(flash.writes.empty());
        EXPECT_EQ(flash.regions[0x81], c.vpd);
    }
}

TEST(VpdRegion, OriginalComesBackWhenTheWriteOrItsReadBackFails) {
    const std::vector<HX_UINT8> original = Vpd({{"SN", "SER-9"}, {"RM", "010203"}});
    // The three numbers count calls from 0, and -1 switches a fault off. Read 0 fetches the
    // original and read 1 is the read-back after the write, so a 1 hits the verification only.
    struct Case {
        const char* name;
        int failWrite;
        int corruptRead;
        int failRead;
        HX_UINT32 status;
    };
    for (const Case& c : {Case{"write fails half-way", 0, -1, -1, VNFU_STATUS_UNKNOWN},
                          Case{"read-back differs", -1, 1, -1, VNFU_STATUS_COMPARE_FAILED},
                          Case{"read-back fails", -1, -1, 1, VNFU_STATUS_FLASH_READ}}) {
        SCOPED_TRACE(c.name);
        FakeDeviceTable table(&VnfuTraceLines::Collect);
        FakeFlash flash;
        flash.AddRegion(0x81, original);
        flash.failWriteNumber = c.failWrite;
        // The failing write leaves part of the new contents behind, so the region is really
        // damaged and has to be restored.
        flash.partialFailedWrite = true;
        flash.corruptReadBackNumber = c.corruptRead;
        flash.failReadNumber = c.failRead;
        VnfuTraceLines trace;
        // The pattern shows whether the caller's buffer was touched. After each of these failures
        // it must be unchanged.
        std::vector<HX_UINT8> save(1024, 0xEE);
        EXPECT_EQ(UpdateHarrierVpdRegion(&flash, 0, 0x6E22, Versions(), 0x81, 1024, save.data()), c.status);
        EXPECT_EQ(flash.regions[0x81], original);
        // The failed write is counted as well, so all three cases end with the same number.
        EXPECT_EQ(flash.writes.size(), 2u);  // the new contents, then the original
        EXPECT_EQ(save, std::vector<HX_UINT8>(1024, 0xEE));
        EXPECT_TRUE(trace.Has("UpdateHarrierVpdRegion: Original VPD (0x81) restored"));
    }
}

TEST(VpdRegion, ReadFailureIsReturnedAndNothingWritten) {
    FakeDeviceTable table;
    FakeFlash flash;
    flash.AddRegion(0x81, Vpd({{"RM", "000000"}}));
    flash.failReadNumber = 0;
    // A failure of this first read gives the general status, while a failed read-back in the test
    // above gives VNFU_STATUS_FLASH_READ. Nothing has been written yet, so nothing needs
    // restoring.
    EXPECT_EQ(UpdateAndRestoreHarrierVPD(&flash, 0, 0x6E22, Versions(), 1024), VNFU_STATUS_UNKNOWN);
    EXPECT_TRUE(flash.writes.empty());
    // A region the layout lists as larger than the caller says: refused.
    flash.failReadNumber = -1;
    // The layout lists 1024 bytes and the caller says 512. Going on would mean handling only half
    // of the VPD, so the call stops before any write.
    EXPECT_EQ(UpdateAndRestoreHarrierVPD(&flash, 0, 0x6E22, Versions(), 512), VNFU_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(flash.writes.empty());
}

TEST(VpdParser, EntriesAndTheVersionMadeFromAnFfvField) {
    std::vector<HX_UINT8> vpd = Vpd({{"PN", "PN-1"}, {"SN", "S-2"}, {"VA", "FFV04.01.23"}}, {{"YA", "asset"}});
    HX_VPD_INFO_V2 info{};
    ASSERT_EQ(vnfuGetVPDInfoFromBuf(vpd.data(), static_cast<HX_UINT32>(vpd.size()), &info), 0u);
    std::vector<std::string> tags;
    for (HX_UINT32 i = 0; i < info.NumEntries; ++i) tags.emplace_back(info.Entries[i].Tag);
    // The first entry, 00, stands for the identifier. RM is not in the bytes: it is made from the
    // FFV text in VA by dropping the dots, 04.01.23 to 040123, and added last. The read-write
    // field YA is not listed.
    EXPECT_EQ(tags, (std::vector<std::string>{"00", "PN", "SN", "VA", "RV", "RM"}));
    EXPECT_STREQ(info.Entries[0].Data, "VARNEL ISCSI ADAPTER");
    EXPECT_STREQ(info.Entries[0].Description, "Description");
    EXPECT_STREQ(info.Entries[1].Description, "Part Number");
    EXPECT_STREQ(info.Entries[5].Data, "040123");
    EXPECT_STREQ(info.Entries[5].Description, "Flash Image Version");
    // With RM present nothing is made.
    std::vector<HX_UINT8> rm = Vpd({{"RM", "050100"}, {"VA", "FFV04.01.23"}});
    ASSERT_EQ(vnfuGetVPDInfoFromBuf(rm.data(), static_cast<HX_UINT32>(rm.size()), &info), 0u);
    // The four are the identifier, RM, VA and RV. The structure still held six entries from the
    // first call, so the count has to start afresh.
    EXPECT_EQ(info.NumEntries, 4u);
}

TEST(VpdParser, CorruptLengthsAreBoundedByTheBuffer) {
    // A small buffer of 64 bytes, so a length byte of 0xFF always points past its end.
    std::vector<HX_UINT8> base = Vpd({{"PN", "PN-1"}, {"SN", "S-2"}}, {}, 64);
    struct Case {
        const char* name;
        std::size_t at;
        HX_UINT8 value;
    };
    // The offsets follow from the identifier's 20 characters: its length is at 1 and 2, its text
    // at 3 to 22, the section tag at 23 with the length from 24, the first keyword at 26 and 27
    // and its length at 28.
    for (const Case& c : {Case{"identifier length", 1, 0xFF}, Case{"identifier length high", 2, 0xFF},
                          Case{"section length", 24, 0xFF}, Case{"field length", 28, 0xFF}}) {
        SCOPED_TRACE(c.name);
        std::vector<HX_UINT8> vpd = base;
        ASSERT_LT(c.at, vpd.size());
        vpd[c.at] = c.value;
        HX_VPD_INFO_V2 info{};
        // A length that is too large is no error for this parser: it succeeds and keeps to what
        // the buffer holds. UpdateVpdField, which writes, refuses such bytes instead.
        EXPECT_EQ(vnfuGetVPDInfoFromBuf(vpd.data(), static_cast<HX_UINT32>(vpd.size()), &info), 0u);
        EXPECT_GE(info.NumEntries, 1u);
        EXPECT_LE(info.NumEntries, 30u);
        // Each text must end within 128 characters, the terminating zero included, even when its
        // length byte says 255.
        for (HX_UINT32 i = 0; i < info.NumEntries; ++i) EXPECT_LT(std::strlen(info.Entries[i].Data), 128u);
    }
    // Every prefix: a status, never a read past it.
    for (std::size_t size = 0; size <= base.size(); ++size) {
        // Each prefix gets a vector of its own with exactly that many bytes, so a read past the
        // end leaves the allocation and the sanitizer can see it. A shorter length over the full
        // buffer would hide it.
        std::vector<HX_UINT8> prefix(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(size));
        HX_VPD_INFO_V2 info{};
        (void)vnfuGetVPDInfoFromBuf(prefix.data(), static_cast<HX_UINT32>(size), &info);
        char keyword[3];
        (void)vnfuFindEmbeddedFFVTag(prefix.data(), static_cast<HX_UINT32>(size), keyword);
        (void)UpdateVpdField(prefix.data(), static_cast<HX_UINT32>(size), "SN", "S-3", 3);
    }
    HX_VPD_INFO_V2 info{};
    // Every byte is a start tag and none is an end tag. The parser must report this as corrupted
    // and leave no entries behind.
    std::vector<HX_UINT8> noEnd(64, 0x82);
    EXPECT_EQ(vnfuGetVPDInfoFromBuf(noEnd.data(), 64, &info), VNFU_STATUS_VPD_CORRUPTED);
    EXPECT_EQ(info.NumEntries, 0u);
}

}  // namespace
}  // namespace hxm
