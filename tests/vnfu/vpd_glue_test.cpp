// The VPD rewrite through the glue rows against simulated adapters: what the
// flash holds afterwards, the raw flash writes the adapter received, the
// original kept when a write fails, and the glue's layout and trace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/data_passthru.h"
#include "firmware/flash_layout.h"
#include "flash/vnfu_iscsi_update.h"
#include "ground/core_alloc.h"
#include "ground/le.h"
#include "hxm/hxm.h"
#include "model/adapter_case.h"
#include "sim/image/vpd_image.h"
#include "support/trace_capture.h"
#include "support/vpd_setting.h"
#include "vnfu/vnfu_status.h"
#include "vnfu/vpd_update.h"

namespace hxm {
namespace {

using test::AdapterCase;

// Positions inside a recorded request, used by RawFlashWrites: the data length sits 4 bytes into
// the record and the word with type and offset 8 bytes into it.
constexpr std::size_t kRecord = HX_IOCTL_DATA_OFFSET;
constexpr std::size_t kDataLen = kRecord + 4;
constexpr std::size_t kTypeOffset = kRecord + 8;

// The model code is put into the opened device, while the device ID is what the tests hand to the
// library to pick a row. Both must belong to the same model.
struct GlueCase {
    const char* model;
    HX_UINT32 modelCode;
    HX_UINT32 deviceId;
    nlohmann::json settings;
};

// A simulated adapter together with the library's device rows. The reset and register calls take
// no adapter, so the table is shared by the whole process: it is emptied and filled on
// construction and emptied again on destruction. Two of these alive at once would disturb each
// other's rows.
class GlueAdapter : public AdapterCase {
public:
    explicit GlueAdapter(const GlueCase& c) : AdapterCase(c.model, c.settings), deviceId_(c.deviceId) {
        device().hbaModel = c.modelCode;
        vnfuResetDeviceTableForTest();
        vnfuISCSIRegisterDevices();
        context_.handle = handle();
    }
    ~GlueAdapter() { vnfuResetDeviceTableForTest(); }

    // The glue rows get this pointer as their context. It points into this object, so it must not
    // be used after the adapter is gone.
    void* context() { return &context_; }
    HX_UINT32 deviceId() const { return deviceId_; }

    // A helper that returns a value cannot use the ASSERT macros, which return without one. A
    // failed lookup is therefore recorded as a test failure, and the function goes on to return
    // the entry.
    HX_FLT_ENTRY VpdRegion() {
        HX_FLT_ENTRY region{};
        EXPECT_EQ(GetGen2FlashLayoutEntry(handle(), kSlotVpd, &region, false), 0u);
        return region;
    }
    // The buffer takes its size from the adapter's own layout entry and the read starts at offset
    // 0, so two results can be compared over the full region.
    std::vector<HX_UINT8> ReadVpd() {
        HX_FLT_ENTRY region = VpdRegion();
        std::vector<HX_UINT8> bytes(region.Size);
        EXPECT_EQ(vnutil_GetFlashRegion(handle(), kRegionVpd, region.Size, 0, false, bytes.data()), 0u);
        return bytes;
    }
    // Raw flash sets the adapter received: (address, length).
    std::vector<std::pair<HX_UINT32, HX_UINT32>> RawFlashWrites() {
        std::vector<std::pair<HX_UINT32, HX_UINT32>> writes;
        for (const auto& e : sim().Journal()) {
            // The type word is the last field read from the record, so a request long enough for
            // its four bytes also covers the data length before it. Shorter requests are skipped
            // rather than read past their end.
            if (e.command != INT_CC_SET_DATA || e.request.size() < kTypeOffset + 4) continue;
            // One word carries both the data type and the flash address. The type mask picks out
            // raw flash sets, and the offset mask then leaves the address.
            const HX_UINT32 typeOffset = LoadLe32(e.request.data(), kTypeOffset);
            if ((typeOffset & HX_DATA_TYPE_MASK) != HX_DATA_RAW_FLASH) continue;
            writes.emplace_back(typeOffset & HX_DATA_OFFSET_MASK, LoadLe32(e.request.data(), kDataLen));
        }
        return writes;
    }

private:
    HX_UINT32 deviceId_;
    VNFU_ISCSI_CONTEXT context_;
};

// The versions to be written: 5, 4, 12 must show up in V3 as 05.04.12, and 5, 1, 0 as the package
// version, either 050100 or FFV05.01.00. The boot versions stay zero.
VNFU_COMPONENT_VERSIONS Versions() {
    VNFU_COMPONENT_VERSIONS v{};
    const HX_UINT8 fc[3] = {5, 4, 12};
    std::memcpy(v.fcFirmware, fc, 3);
    const HX_UINT8 image[3] = {5, 1, 0};
    std::memcpy(v.image, image, 3);
    return v;
}

// Bytes that do not parse and a keyword that is absent give marker texts in angle brackets, so a
// failed comparison prints which of the two happened.
std::string Value(const std::vector<HX_UINT8>& vpd, const std::string& keyword) {
    auto parsed = hxsim::image::ParseVpd(vpd);
    if (!parsed) return "<unparsable>";
    return hxsim::image::VpdValue(*parsed, keyword).value_or("<absent>");
}

// Settings that replace the read-only VPD fields of the simulated board. A case with an empty
// settings object keeps the board's own VPD instead.
nlohmann::json VpdSetting(const std::vector<std::pair<std::string, std::string>>& readOnly) {
    return {{"vpd", {{"readOnly", test::VpdPairs(readOnly)}, {"noFlashPackageVersion", true}}}};
}

TEST(VpdGlue, RegisteringTwiceLeavesThreeRows) {
    // The count below is only right when the table starts out empty, so rows left by another test
    // are dropped first.
    vnfuResetDeviceTableForTest();
    vnfuISCSIRegisterDevices();
    vnfuISCSIRegisterDevices();
    ASSERT_EQ(vnfuDeviceCount(), 3u);
    // The order of the rows matters as well as their number, because the update functions take a
    // row index next to the device ID.
    for (HX_UINT32 i = 0; i < 3; ++i) {
        VNFU_DEVICE_ENTRY row;
        ASSERT_TRUE(vnfuDeviceAt(i, &row));
        EXPECT_EQ(row.deviceId, kVnfuIscsiDeviceIds[i]);
        EXPECT_EQ(row.trace, &vnfuISCSILogMessage);
    }
    vnfuResetDeviceTableForTest();
}

TEST(VpdGlue, TraceLevelsOfTheLibrary) {
    // The mapping does not rise with the library's level: 0 and 4 share one trace level, and 5
    // ends at 0. That is why the levels are checked one by one.
    EXPECT_EQ(vnfuISCSITraceLevel(0), HX_TRACE_INFO);
    EXPECT_EQ(vnfuISCSITraceLevel(4), HX_TRACE_INFO);
    EXPECT_EQ(vnfuISCSITraceLevel(1), HX_TRACE_WARNING);
    EXPECT_EQ(vnfuISCSITraceLevel(2), HX_TRACE_FAILURE);
    EXPECT_EQ(vnfuISCSITraceLevel(3), 0x50u);
    EXPECT_EQ(vnfuISCSITraceLevel(5), 0u);
}

TEST(VpdGlue, LibraryLinesReachTheTraceLogAndAFailedWriteIsNamed) {
    GlueAdapter adapter({"vne6b42", HX_MODEL_6B42, 0x6E22, nlohmann::json::object()});
    ASSERT_EQ(adapter.Problem(), "");
    test::TraceCapture trace;
    // The prefix has 13 characters, so the whole text has 613 and passes the limit of 511. What
    // remains is the prefix and 498 of the 600 letters.
    std::string longText(600, 'y');
    vnfuISCSILogMessage(VNFU_LOG_ERROR, ("library line " + longText).c_str());
    vnfuISCSILogMessage(VNFU_LOG_NONE, "never written");
    // Longer than the region: the region write refuses it.
    std::vector<HX_UINT8> big(adapter.VpdRegion().Size + 1, 0);
    EXPECT_EQ(vnfuISCSIWriteFlashRegion(adapter.context(), 0x81, static_cast<HX_UINT32>(big.size()), big.data()),
              VNFU_STATUS_UNKNOWN);
    // A failed region read gives the same general status as the failed write above. The oversized
    // buffer is reused here, as only 16 bytes are asked for.
    EXPECT_EQ(vnfuISCSIReadFlashRegion(adapter.context(), 0x1FF, 16, big.data()), VNFU_STATUS_UNKNOWN);
    bool library = false, cut = false, hidden = false, failed = false;
    for (const std::string& line : trace.Lines()) {
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        if (line.rfind("library line ", 0) == 0) {
            library = true;
            // The text has no line end of its own: the separate "\n" line
            // follows it on the same line of the file.
            cut = line.size() > 511 && line.compare(0, 511, ("library line " + longText).substr(0, 511)) == 0 &&
                  line[511] != 'y';
        }
        // The flags gather over all lines, because the captured log may hold lines of other calls
        // in between.
        hidden = hidden || line.find("never written") != std::string::npos;
        failed = failed || line.find("vnfuISCSIWriteFlashRegion: ***Error: Unable to Update Flash, Region=0x81") == 0;
    }
    EXPECT_TRUE(library);
    EXPECT_TRUE(cut) << "at most 511 characters of a library line";
    EXPECT_FALSE(hidden);
    EXPECT_TRUE(failed);
}

TEST(VpdGlue, LayoutHoldsTheAdaptersSlotsAndTheFirmwareVersionItsText) {
    GlueAdapter adapter({"vne6c42", HX_MODEL_6C42, 0x6E32, nlohmann::json::object()});
    ASSERT_EQ(adapter.Problem(), "");
    VNFU_FLASH_LAYOUT* layout = nullptr;
    HX_UINT32 size = 0;
    ASSERT_EQ(vnfuISCSIGetFlashLayoutTable(adapter.context(), &layout, &size), 0u);
    ASSERT_NE(layout, nullptr);
    // Every slot gets a row, used or not, so a slot number can index the layout directly. The size
    // is 8 bytes of header and 8 bytes for each slot.
    EXPECT_EQ(layout->NumRegions, kFltSlots);
    EXPECT_EQ(size, 8u + 8u * kFltSlots);
    EXPECT_EQ(layout->Region[kSlotVpd].Region, kRegionVpd);
    EXPECT_EQ(layout->Region[kSlotVpd].Size, adapter.VpdRegion().Size);
    EXPECT_EQ(layout->Region[14].Region, 0u);  // an unused slot of the later series
    // The layout was allocated for the caller, who has to hand it back through this function.
    vnfuFreeFlashLayout(layout);

    HX_UINT32 regionSize = 0;
    HX_UINT8* buffer = nullptr;
    // The call finds the region in the layout, reports its size and returns a buffer that the
    // caller must release, here with CoreFree.
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(adapter.context(), 0x6E32, 0x81, &regionSize, &buffer), 0u);
    EXPECT_EQ(regionSize, adapter.VpdRegion().Size);
    CoreFree(buffer);
    EXPECT_EQ(vnfuMakeFlashRegionBuffer(adapter.context(), 0x6E32, 0x74, &regionSize, &buffer),
              VNFU_STATUS_REGION_NOT_FOUND);

    HX_UINT32 a = 0, b = 0, c = 0;
    EXPECT_EQ(vnfuGetAdapterFWVersion(adapter.context(), 0x6E32, 1, &a, &b, &c), 0u);
    HX_PORTAL_PROPERTY portal{};
    ASSERT_EQ(HXGetHbaDevicePortalPropertyiSCSI(adapter.handle(), 0, &portal), 0u);
    // The numbers are joined without leading zeros and compared with the portal's text up to its
    // first space. A text without a space is taken whole, as the search then returns npos.
    EXPECT_EQ(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c),
              std::string(portal.FWVersionText).substr(0, std::string(portal.FWVersionText).find_first_of(" ")));
}

TEST(VpdGlue, RewriteRoundTripOfEachFamily) {
    // Each family keeps the package version elsewhere: RM for the first, V9 for the second and an
    // FFV text in VA for the third. The placeholders already have the final length, since a
    // rewrite may not change a field's size.
    const std::vector<GlueCase> cases = {
        {"vne6b42", HX_MODEL_6B42, 0x6E22,
         VpdSetting({{"PN", "PN-1"}, {"SN", "SER-77"}, {"V3", "00.00.00"}, {"RM", "000000"}})},
        {"vne6c42", HX_MODEL_6C42, 0x6E32, VpdSetting({{"SN", "SER-78"}, {"V9", "000000"}, {"V3", "00.00.00"}})},
        // The board's own VPD: the package version in VA as FFV.
        {"vne6d42", HX_MODEL_6D42, 0x6E42, nlohmann::json::object()},
    };
    for (const GlueCase& c : cases) {
        SCOPED_TRACE(c.model);
        GlueAdapter adapter(c);
        ASSERT_EQ(adapter.Problem(), "");
        const std::vector<HX_UINT8> before = adapter.ReadVpd();
        const std::string serial = Value(before, "SN");
        HX_UINT32 index = 0;
        // The update needs the row index of the device besides its ID, so the row is looked up
        // rather than assumed.
        ASSERT_EQ(vnfuSelectDevice(c.deviceId, nullptr, &index), 0u);
        const HX_FLT_ENTRY region = adapter.VpdRegion();
        // Clearing the journal here leaves only the requests of the rewrite and of the read that
        // follows it, and the latter is not counted as a write.
        adapter.sim().ClearJournal();
        ASSERT_EQ(UpdateAndRestoreHarrierVPD(adapter.context(), index, c.deviceId, Versions(), region.Size), 0u);

        const std::vector<HX_UINT8> after = adapter.ReadVpd();
        auto parsed = hxsim::image::ParseVpd(after);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->checksumOk);
        EXPECT_EQ(Value(after, "SN"), serial);
        const char* keyword = c.deviceId == 0x6E22 ? "RM" : c.deviceId == 0x6E32 ? "V9" : "VA";
        EXPECT_EQ(Value(after, keyword), c.deviceId == 0x6E42 ? "FFV05.01.00" : "050100");
        // On 0x6E42 V3 must read the same as before, whereas the other two families get the new FC
        // firmware version.
        EXPECT_EQ(Value(after, "V3"), c.deviceId == 0x6E42 ? Value(before, "V3") : "05.04.12");
        // The adapter received writes of the VPD region only, from its start.
        const auto writes = adapter.RawFlashWrites();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().first, region.Start);
        // The region may arrive in several pieces. Each piece must lie inside the region, and the
        // lengths must add up to one full region, so a successful rewrite writes it once with no
        // second pass.
        HX_UINT32 total = 0;
        for (const auto& [address, length] : writes) {
            EXPECT_GE(address, region.Start);
            EXPECT_LE(address + length, region.Start + region.Size);
            total += length;
        }
        EXPECT_EQ(total, region.Size);
    }
}

TEST(VpdGlue, FailedWriteLeavesTheOriginalVpdOnTheAdapter) {
    GlueAdapter adapter({"vne6b42", HX_MODEL_6B42, 0x6E22,
                         VpdSetting({{"SN", "SER-90"}, {"RM", "010203"}})});
    ASSERT_EQ(adapter.Problem(), "");
    const std::vector<HX_UINT8> before = adapter.ReadVpd();
    const HX_FLT_ENTRY region = adapter.VpdRegion();
    hxsim::FaultRule rule;
    rule.action = "override";
    // The rule works once only. The first write is answered with an error, and the restoring write
    // to the same address then goes through.
    rule.uses = 1;
    rule.command = INT_CC_SET_DATA;
    // Offset 8 is where the record holds the word with type and address, as in kTypeOffset. The
    // word matches raw flash sets that begin at the VPD region's start.
    rule.dataOffset = 8;
    rule.dataWord = HX_DATA_RAW_FLASH | region.Start;
    rule.status = 1;
    adapter.sim().AddFault(rule);
    adapter.sim().ClearJournal();
    EXPECT_EQ(UpdateAndRestoreHarrierVPD(adapter.context(), 0, 0x6E22, Versions(), region.Size), VNFU_STATUS_UNKNOWN);
    EXPECT_EQ(adapter.ReadVpd(), before);
    // The failed write and the write of the original, both from the start.
    std::size_t fromStart = 0;
    // Each comparison adds 0 or 1. Equal contents alone do not tell how they came about; the
    // second write from the start shows that the original was sent again.
    for (const auto& [address, length] : adapter.RawFlashWrites()) fromStart += address == region.Start;
    EXPECT_EQ(fromStart, 2u);
}

}  // namespace
}  // namespace hxm
