// The VPD exports end to end against simulated adapters: the raw region read
// (checked in the journal), the parsed table, the package version and the
// serial number, on sound, broken and rewritten VPD, and the first-series
// NVRAM read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "firmware/vpd_format.h"
#include "ground/le.h"
#include "model/adapter_case.h"
#include "support/vpd_setting.h"
#include "vpd/vpd_bytes.h"

namespace hxm {
namespace {

using test::AdapterCase;
using test::VpdBytes;
using test::VpdField;

// Offsets in a journaled passthru request (64 form, data area at 140).
constexpr std::size_t kRecord = HX_IOCTL_DATA_OFFSET;
// Both offsets are counted from the start of the request: the record begins at kRecord, its length
// word lies 4 bytes in and its type word 8 bytes in.
constexpr std::size_t kDataLen = kRecord + 4;
constexpr std::size_t kTypeOffset = kRecord + 8;

// An adapter of the later series as an open leaves it: model code set.
class LaterAdapter : public AdapterCase {
public:
    // A test that names another model must pass the matching code as well, as the version tests do
    // with vne6c42, because the code defaults to that of vne6b42.
    explicit LaterAdapter(const std::string& model = "vne6b42", const nlohmann::json& settings = nlohmann::json::object(),
                          HX_UINT32 code = HX_MODEL_6B42)
        : AdapterCase(model, settings) {
        // The exports choose between the series by this value. The VpdSeries test sets a
        // first-series code here and the same calls are refused.
        device().hbaModel = code;
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed lookup
    // the test therefore goes on with whatever the region holds, zeroes at first.
    HX_FLT_ENTRY VpdRegion() {
        HX_FLT_ENTRY region{};
        EXPECT_EQ(GetGen2FlashLayoutEntry(handle(), kSlotVpd, &region, false), 0u);
        EXPECT_EQ(region.RegionCode, kRegionVpd);
        return region;
    }

    // Replaces the first 1024 bytes of the VPD region.
    void WriteVpd(std::vector<std::uint8_t> bytes) {
        // Short images are filled up with 0xFF and longer ones cut, so one write covers the whole
        // range that the exports read back.
        bytes.resize(kVpdRegionSize, 0xFF);
        const HX_FLT_ENTRY region = VpdRegion();
        // A failure here leaves only this helper, not the calling test, which then runs on against
        // the old VPD.
        ASSERT_EQ(SetDataPassthru(handle(), HX_DATA_RAW_FLASH, kVpdRegionSize, 3, region.Start, bytes.data()), 0u);
        sim().ClearJournal();
    }

    // The raw flash reads of the journal outside the flash layout table (which
    // the layout cache may reload at any lookup): (address, length).
    std::vector<std::pair<HX_UINT32, HX_UINT32>> RawFlashReads() {
        std::vector<std::pair<HX_UINT32, HX_UINT32>> reads;
        for (const auto& e : sim().Journal()) {
            // The size check must come before the loads below: the type word ends at kTypeOffset +
            // 4, and the length word lies in front of it, so one test covers both.
            if (e.command != INT_CC_GET_DATA || e.request.size() < kTypeOffset + 4) continue;
            const HX_UINT32 typeOffset = LoadLe32(e.request.data(), kTypeOffset);
            // Type and flash address share one word, so each is masked out of it. The fault rule
            // in the transport test builds the same word by OR-ing the two.
            if ((typeOffset & HX_DATA_TYPE_MASK) != HX_DATA_RAW_FLASH) continue;
            const HX_UINT32 address = typeOffset & HX_DATA_OFFSET_MASK;
            if (address == kFltHeaderAddress || address == kFltEntriesAddress) continue;
            reads.emplace_back(typeOffset & HX_DATA_OFFSET_MASK, LoadLe32(e.request.data(), kDataLen));
        }
        return reads;
    }
};

// The bound on kVpdMaxEntries matters when an export leaves the record untouched: with the 0x77
// filler NumEntries would read 0x77777777 and the loop would run far past the table.
std::vector<std::string> Tags(const HX_VPD_INFO_V2& r) {
    std::vector<std::string> tags;
    for (HX_UINT32 i = 0; i < r.NumEntries && i < kVpdMaxEntries; ++i) tags.emplace_back(r.Entries[i].Tag);
    return tags;
}

std::string Data(const HX_VPD_INFO_V2& r, const std::string& tag) {
    for (HX_UINT32 i = 0; i < r.NumEntries && i < kVpdMaxEntries; ++i) {
        if (tag == r.Entries[i].Tag) return r.Entries[i].Data;
    }
    return "<none>";
}

// Fills the buffer with '#' first, so that bytes the export did not write stay recognisable. If
// nothing is written the result is sixteen '#' characters and not stray stack contents.
std::string Version(LaterAdapter& a, HX_UINT32* status = nullptr) {
    char text[16];
    std::memset(text, '#', sizeof text);
    const HX_UINT32 rc = HXGetFlashImageVerV2(a.handle(), text);
    if (status != nullptr) *status = rc;
    // A version such as "04.01.23" takes eight characters and a terminator, indexes 0 to 8, so
    // index 9 must still hold the filler.
    EXPECT_EQ(text[9], '#');  // nine bytes at most
    return std::string(text, strnlen(text, sizeof text));
}

TEST(VpdRaw, ReadsTheFirstKilobyteOfTheVpdRegionInOneRequest) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    const HX_FLT_ENTRY region = adapter.VpdRegion();
    // Looking up the region may itself have read flash, so the journal is emptied before the call
    // under test.
    adapter.sim().ClearJournal();

    HX_VPD_INFO_V2_RAW raw;
    std::memset(&raw, 0, sizeof raw);
    ASSERT_EQ(HXGetVPDInfoV2Raw(adapter.handle(), &raw), 0u);
    EXPECT_EQ(raw.VPDData[0], kVpdIdStringTag);
    const auto reads = adapter.RawFlashReads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].first, region.Start);
    EXPECT_EQ(reads[0].second, kVpdRegionSize);
    // What came back is what the adapter sent.
    const auto journal = adapter.sim().Journal();
    // The flash data starts 16 bytes into the response. The size check keeps the comparison inside
    // it, and taking the last journal entry requires that the region read be the final request of
    // the export.
    ASSERT_GE(journal.back().response.size(), 16 + kVpdRegionSize);
    EXPECT_EQ(std::memcmp(journal.back().response.data() + 16, raw.VPDData, kVpdRegionSize), 0);
}

TEST(VpdParsed, SoundVpdGivesItsFieldsAndTheSynthesisedVersion) {
    LaterAdapter adapter("vne6b42", {{"serialNumber", "RFDX1234K05678"}});
    ASSERT_EQ(adapter.Problem(), "");
    HX_VPD_INFO_V2 vpd;
    // A non-zero filler makes any field the export fails to set show up in the comparisons below.
    std::memset(&vpd, 0x77, sizeof vpd);
    ASSERT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), 0u);
    EXPECT_EQ(Tags(vpd), (std::vector<std::string>{"00", "PN", "EC", "SN", "MN", "V0", "V2", "VA", "RV", "YA", "RM"}));
    EXPECT_EQ(Data(vpd, "00"), "Varnel VNE6B42 iSCSI Converged Network Adapter");
    EXPECT_EQ(Data(vpd, "SN"), "RFDX1234K05678");
    EXPECT_EQ(Data(vpd, "VA"), "FFV04.01.23");
    // The RM entry comes from the VA field: "FFV" and the dots are dropped, so "FFV04.01.23"
    // becomes "040123". The VendorReadOnly case below gets the same entry from a VPD whose one
    // read-only field is VA.
    EXPECT_EQ(Data(vpd, "RM"), "040123");
    EXPECT_STREQ(vpd.Entries[vpd.NumEntries - 1].Description, "Flash Image Version");

    EXPECT_EQ(Version(adapter), "04.01.23");
    char serial[48];
    ASSERT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof serial, serial), 0u);
    EXPECT_STREQ(serial, "RFDX1234K05678");
}

TEST(VpdParsed, NoEndTagGivesTheIdentifierOnlyAndCorrupted) {
    LaterAdapter adapter("vpd-no-end-tag");
    ASSERT_EQ(adapter.Problem(), "");
    HX_VPD_INFO_V2 vpd{};
    // The record is usable in part despite the error status: the identifier entry is filled in
    // before the missing end tag is reported.
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), HX_STATUS_VPD_CORRUPTED);
    EXPECT_EQ(Tags(vpd), (std::vector<std::string>{"00"}));
    // Nothing is found by keyword in such a VPD: no serial number, and the
    // caller is told so; the version falls back.
    char serial[48];
    // The filler shows that the failing call empties the buffer itself, so a caller that ignores
    // the status sees an empty string.
    std::memset(serial, 'x', sizeof serial);
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof serial, serial), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(serial[0], '\0');
    HX_UINT32 rc = 1;
    EXPECT_EQ(Version(adapter, &rc), "00.00.00");
    // A VPD that was read but holds no version still gives success, so "00.00.00" is the one sign
    // of it. When the flash read fails, the same text comes with an error status.
    EXPECT_EQ(rc, 0u);
}

TEST(VpdParsed, ABadChecksumIsNotTheReadersConcern) {
    LaterAdapter adapter("vpd-bad-checksum");
    ASSERT_EQ(adapter.Problem(), "");
    HX_VPD_INFO_V2 vpd{};
    // The parsed read succeeds and keeps its fields. Checking the sum is the work of
    // verifyVpdChecksum, which has its own tests.
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), 0u);
    EXPECT_NE(Data(vpd, "SN"), "<none>");
}

TEST(VpdParsed, IdentifierTooLongIsRefusedWithTheRecordCleared) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    // The length 1015 is 0x3F7, stored as F7 03. Text of that length would end at offset 3 + 1015
    // = 1018, still inside the 1024 bytes, so the refusal does not depend on running off the
    // region.
    adapter.WriteVpd(VpdBytes().IdLength(1015).End().bytes());
    HX_VPD_INFO_V2 vpd;
    std::memset(&vpd, 0x77, sizeof vpd);
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    const HX_VPD_INFO_V2 zero{};
    EXPECT_EQ(std::memcmp(&vpd, &zero, sizeof vpd), 0);
}

// The two expectations differ because the version export looks fields up by keyword in both
// sections, while the RM entry comes from walking the table.
struct VersionCase {
    const char* name;
    std::vector<VpdField> readOnly;
    std::vector<VpdField> readWrite;
    const char* version;  // HXGetFlashImageVerV2
    const char* rm;       // the RM entry of HXGetVPDInfoV2
};

// The simulator's "vpd" field list of the fields.
nlohmann::json Pairs(const std::vector<VpdField>& fields) {
    // Only keyword and data are passed on; a lengthByte set in a field has no effect here.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const VpdField& f : fields) pairs.emplace_back(f.keyword, f.data);
    return test::VpdPairs(pairs);
}

class VpdVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VpdVersionTest, TakesRmThenV9ThenAVendorFfvField) {
    const VersionCase& c = GetParam();
    // Only the case's fields: the board's flash package version is left out.
    const nlohmann::json fields = {{"identifier", "ADAPTER"},
                                   {"readOnly", Pairs(c.readOnly)},
                                   {"readWrite", Pairs(c.readWrite)},
                                   {"noFlashPackageVersion", true}};
    LaterAdapter adapter("vne6c42", {{"vpd", fields}}, HX_MODEL_6C42);
    ASSERT_EQ(adapter.Problem(), "");
    HX_UINT32 rc = 1;
    EXPECT_EQ(Version(adapter, &rc), c.version);
    EXPECT_EQ(rc, 0u);
    HX_VPD_INFO_V2 vpd{};
    ASSERT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), 0u);
    EXPECT_EQ(Data(vpd, "RM"), c.rm);
}

// The first case holds RM and V9 and must give RM's 11.22.33. V9 alone gives a version but no RM
// entry. Of "12345678" the version takes six digits while the entry keeps all eight, and "0401"
// has no third pair, so its text ends after the second dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpdVersionTest,
    testing::Values(VersionCase{"Rm", {{"RM", "112233"}, {"V9", "445566"}}, {}, "11.22.33", "112233"},
                    VersionCase{"V9", {{"V9", "445566"}}, {}, "44.55.66", "<none>"},
                    VersionCase{"VendorReadOnly", {{"VA", "FFV04.01.23"}}, {}, "04.01.23", "040123"},
                    // Found by keyword in the read/write section, but not walked.
                    VersionCase{"VendorReadWrite", {}, {{"VZ", "FFV07.08.09"}}, "07.08.09", "<none>"},
                    // V1 is not a vendor keyword: no version, yet the walk makes RM of it.
                    VersionCase{"V1", {{"V1", "FFV04.01.23"}}, {}, "00.00.00", "040123"},
                    VersionCase{"None", {{"PN", "PN-1"}, {"SN", "S1"}}, {}, "00.00.00", "<none>"},
                    VersionCase{"LongRmTakesSix", {{"RM", "12345678"}}, {}, "12.34.56", "12345678"},
                    VersionCase{"ShortRm", {{"RM", "0401"}}, {}, "04.01.", "0401"}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(VpdSerial, IsCutToTheBufferAndStaysTerminated) {
    LaterAdapter adapter("vne6b42", {{"serialNumber", "SERIAL-NUMBER-0123456789"}});
    ASSERT_EQ(adapter.Problem(), "");
    char serial[16];
    std::memset(serial, '#', sizeof serial);
    // The size counts the terminator: of 10 bytes nine go to the text, "SERIAL-NU", and index 10
    // must stay untouched.
    ASSERT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), 10, serial), 0u);
    EXPECT_STREQ(serial, "SERIAL-NU");
    EXPECT_EQ(serial[10], '#');

    std::memset(serial, '#', sizeof serial);
    // With size 0 there is no room even for a terminator, so the call succeeds and writes nothing.
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), 0, serial), 0u);
    EXPECT_EQ(serial[0], '#');
}

TEST(VpdSerial, AVpdWithoutSerialNumberIsAFailure) {
    const nlohmann::json fields = {{"identifier", "ADAPTER"}, {"readOnly", Pairs({{"PN", "PN-1"}})}};
    LaterAdapter adapter("vne6b42", {{"vpd", fields}});
    ASSERT_EQ(adapter.Problem(), "");
    char serial[48];
    std::memset(serial, 'x', sizeof serial);
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof serial, serial), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // Comparing with an explicit length checks all 48 bytes. A plain string comparison would stop
    // at the first zero and miss filler left behind it.
    EXPECT_EQ(std::string(serial, sizeof serial), std::string(sizeof serial, '\0'));
}

TEST(VpdTransport, AFailedFlashReadIsReportedByEveryExport) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    // Every raw flash read of the VPD region fails.
    const HX_FLT_ENTRY region = adapter.VpdRegion();
    hxsim::FaultRule rule;
    rule.action = "override";
    rule.uses = -1;
    rule.command = INT_CC_GET_DATA;
    // The type word lies 8 bytes into the record, the same distance as from kRecord to
    // kTypeOffset. Matching on it lets reads of the layout table through, so the exports still
    // find the region.
    rule.dataOffset = 8;
    rule.dataWord = HX_DATA_RAW_FLASH | region.Start;
    rule.status = 1;
    adapter.sim().AddFault(rule);

    HX_VPD_INFO_V2_RAW raw{};
    // The status is kept and not spelled out, because the version and serial exports must hand on
    // this same value.
    const HX_UINT32 readStatus = HXGetVPDInfoV2Raw(adapter.handle(), &raw);
    EXPECT_NE(readStatus, 0u);
    HX_UINT32 rc = 0;
    EXPECT_EQ(Version(adapter, &rc), "00.00.00");
    EXPECT_EQ(rc, readStatus);
    char serial[48];
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof serial, serial), readStatus);
    HX_VPD_INFO_V2 vpd{};
    // The parsed export does not pass the read status on; it reports a failed read as a corrupted
    // VPD.
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), HX_STATUS_VPD_CORRUPTED);
}

TEST(VpdTransport, ALayoutWithoutVpdRegionIsNotReadAtAddressZero) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    // Rename the VPD region in the flash layout table and reload the cache.
    std::uint8_t header[8];
    ASSERT_EQ(GetDataPassthru(adapter.handle(), HX_DATA_RAW_FLASH, 8, 0, kFltHeaderAddress, header), 0u);
    // The 16-bit value at byte 2 counts units of four bytes: 8 would mean 32 bytes, two entries of
    // 16.
    const HX_UINT32 listLength = LoadLe16(header, 2) * 4u;
    std::vector<std::uint8_t> list(listLength);
    ASSERT_EQ(GetDataPassthru(adapter.handle(), HX_DATA_RAW_FLASH, listLength, 0, kFltEntriesAddress, list.data()), 0u);
    bool renamed = false;
    // Each entry takes 16 bytes with its region code first; the bound skips an incomplete entry at
    // the end.
    for (std::size_t at = 0; at + 16 <= list.size(); at += 16) {
        if (list[at] == kRegionVpd) {
            list[at] = 0xEE;
            renamed = true;
        }
    }
    ASSERT_TRUE(renamed);
    // Flash is erased by whole blocks: header and list go back together.
    std::vector<std::uint8_t> table(header, header + 8);
    table.insert(table.end(), list.begin(), list.end());
    // One write restores both parts, which relies on the entry list starting directly after the 8
    // header bytes.
    ASSERT_EQ(SetDataPassthru(adapter.handle(), HX_DATA_RAW_FLASH, static_cast<HX_UINT32>(table.size()), 3,
                              kFltHeaderAddress, table.data()),
              0u);
    ClearFlashLayoutCache(adapter.handle());
    HX_FLT_ENTRY probe{};
    // The result does not matter. The lookup only refills the cache, so that its reads fall before
    // the journal is cleared.
    GetGen2FlashLayoutEntry(adapter.handle(), kSlotVpd, &probe, false);
    adapter.sim().ClearJournal();

    HX_VPD_INFO_V2_RAW raw{};
    EXPECT_EQ(HXGetVPDInfoV2Raw(adapter.handle(), &raw), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_TRUE(adapter.RawFlashReads().empty());
}

TEST(VpdSeries, LaterSeriesExportsRefuseTheFirstSeriesWithoutARequest) {
    AdapterCase adapter("vna6132");
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = HX_MODEL_6132;
    adapter.sim().ClearJournal();
    HX_VPD_INFO_V2_RAW raw{};
    HX_VPD_INFO_V2 vpd{};
    char text[48];
    EXPECT_EQ(HXGetVPDInfoV2Raw(adapter.handle(), &raw), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), &vpd), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(HXGetFlashImageVerV2(adapter.handle(), text), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // The serial number export has a status of its own for this refusal, unlike the three above.
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), sizeof text, text), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(adapter.sim().Journal().empty());
}

TEST(VpdArguments, NullBuffersAndHandlesOutsideTheTable) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    EXPECT_EQ(HXGetVPDInfoV2Raw(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetVPDInfoV2(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetFlashImageVerV2(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetFlashSerialNum_V2(adapter.handle(), 10, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The adapter is of the later series, which this export otherwise refuses with another status,
    // so the null check has to come before the series check.
    EXPECT_EQ(HXGetVPDInfo(adapter.handle(), nullptr), HX_STATUS_INVALID_PARAMETER);

    HX_VPD_INFO v1{};
    v1.VendorID = HX_VPD_VENDOR_ID;
    HX_VPD_INFO_V2_RAW raw{};
    HX_VPD_INFO_V2 vpd{};
    char text[48];
    // The first handle is the smallest one outside the table, which catches a bound that is off by
    // one; the last is the largest 32-bit value.
    for (HX_UINT32 h : {kAdapterTableSize, kAdapterTableSize + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(HXGetVPDInfo(h, &v1), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetVPDInfoV2Raw(h, &raw), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetVPDInfoV2(h, &vpd), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetFlashImageVerV2(h, text), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetFlashSerialNum_V2(h, sizeof text, text), HX_STATUS_INVALID_HANDLE);
    }
}

struct Gen1Case {
    const char* model;
    HX_UINT32 code;
    HX_UINT32 nvramOffset;
};

class VpdGen1Test : public testing::TestWithParam<Gen1Case> {};

TEST_P(VpdGen1Test, ReadsTheModelsNvramOffset) {
    const Gen1Case& c = GetParam();
    AdapterCase adapter(c.model);
    ASSERT_EQ(adapter.Problem(), "");
    adapter.device().hbaModel = c.code;
    adapter.sim().ClearJournal();

    HX_VPD_INFO vpd;
    std::memset(&vpd, 0x33, sizeof vpd);
    // Must follow the fill, which overwrites this field too. The export refuses a record with
    // another vendor ID.
    vpd.VendorID = HX_VPD_VENDOR_ID;
    ASSERT_EQ(HXGetVPDInfo(adapter.handle(), &vpd), 0u);
    for (HX_UINT8 b : vpd.Reserved) EXPECT_EQ(b, 0x33);

    const auto journal = adapter.sim().Journal();
    ASSERT_EQ(journal.size(), 2u);
    // Legacy record: the mailbox registers follow Selector, DataLen, Offset.
    const std::uint8_t* mailbox = journal[0].request.data() + kRecord + 12;
    EXPECT_EQ(LoadLe32(mailbox, 0), 0x78u);
    EXPECT_EQ(LoadLe32(mailbox, 4), 1u);
    EXPECT_EQ(LoadLe32(mailbox, 12), c.nvramOffset);
    EXPECT_EQ(LoadLe32(mailbox, 16), 0x80u);
    // 64 + 128 = 192: 64 bytes come before the VPD bytes in the data, so the comparison below
    // starts at 12 + 64 = 76 in the response.
    EXPECT_EQ(LoadLe32(journal[1].request.data(), kDataLen), 192u);
    ASSERT_GE(journal[1].response.size(), 12 + 64 + 128u);
    EXPECT_EQ(std::memcmp(journal[1].response.data() + 12 + 64, vpd.VPDData, sizeof vpd.VPDData), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, VpdGen1Test,
                         testing::Values(Gen1Case{"vna6110", HX_MODEL_6110, 0x17A},
                                         Gen1Case{"vna6132", HX_MODEL_6132, 0x200},
                                         Gen1Case{"vna6122", HX_MODEL_6122, 0x200}));

TEST(VpdGen1, RefusesOtherCallersAndTheLaterSeriesBeforeAnyRequest) {
    LaterAdapter adapter;
    ASSERT_EQ(adapter.Problem(), "");
    adapter.sim().ClearJournal();
    HX_VPD_INFO vpd{};
    vpd.VendorID = 0x02010001;
    EXPECT_EQ(HXGetVPDInfo(adapter.handle(), &vpd), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    // With the vendor ID now accepted, the series of the adapter is what is left to refuse the
    // call.
    vpd.VendorID = HX_VPD_VENDOR_ID;
    EXPECT_EQ(HXGetVPDInfo(adapter.handle(), &vpd), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_TRUE(adapter.sim().Journal().empty());
}

}  // namespace
}  // namespace hxm
