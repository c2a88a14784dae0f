// The adapter table: initial values, handle validity, series predicates and
// the supported-model list.
#include "ground/adapter_table.h"

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ground/export_frame.h"

namespace hxm {
namespace {

// One field of an entry and the value it holds while the entry is free.
struct FieldCase {
    // The field as spelled in the list below, such as "aen.readIndex", used in failure messages.
    const char* name;
    // A predicate rather than a stored value, so that handles, pointers, numbers and arrays can
    // share one list.
    std::function<bool(const GlobalDevice&)> holdsInitialValue;
};

// Looks at the whole array and not just its first character, so old text left behind a leading
// terminator is still found. The length is deduced, which lets one function serve text fields of
// different sizes.
template <std::size_t N>
bool AllZero(const char (&text)[N]) {
    for (char c : text)
        if (c != 0) return false;
    return true;
}

// Unsigned bytes don't match the char template above, so the six-byte mac_addr needs an overload
// of its own.
bool AllZero(const HX_UINT8 (&bytes)[6]) {
    for (HX_UINT8 b : bytes)
        if (b != 0) return false;
    return true;
}

#define HXM_FIELD_IS(field, value) {#field, [](const GlobalDevice& e) { return e.field == (value); }}
#define HXM_FIELD_EMPTY(field) {#field, [](const GlobalDevice& e) { return AllZero(e.field); }}

// The list is built on the first call, which comes from the initialiser of kAtLoad, before main.
// Tests of load, reset and init all rely on it: a field added to GlobalDevice goes unchecked until
// it is added here. Numbers not yet known start as all ones, while counters and flags start at 0.
const std::vector<FieldCase>& InitialFields() {
    static const std::vector<FieldCase> fields = {
        HXM_FIELD_IS(hDevice, OSD_INVALID_HANDLE),
        HXM_FIELD_IS(aen.thread, OSD_INVALID_HANDLE),
        HXM_FIELD_IS(aen.area, nullptr),
        HXM_FIELD_IS(aen.areaMapping, OSD_INVALID_HANDLE),
        HXM_FIELD_IS(aen.areaCreated, 0u),
        HXM_FIELD_IS(aen.readIndex, 0u),
        HXM_FIELD_IS(aen.retrievalCount, 0u),
        HXM_FIELD_IS(aen.validTime.time, 0),
        HXM_FIELD_IS(aen.validTime.millitm, 0u),
        HXM_FIELD_IS(aen.callback, nullptr),
        HXM_FIELD_IS(aen.instanceId, -1),
        HXM_FIELD_IS(aen.versionConflict, 0u),
        HXM_FIELD_IS(aen.broadcastSeen.time, 0),
        HXM_FIELD_IS(aen.pollInterval, 0),
        HXM_FIELD_IS(hSleepEvent, OSD_INVALID_HANDLE),
        HXM_FIELD_IS(sleepReady, 0u),
        HXM_FIELD_EMPTY(OSDeviceName),
        HXM_FIELD_IS(DriverVersion, kAllOnes),
        HXM_FIELD_IS(DeviceInstance, kAllOnes),
        HXM_FIELD_EMPTY(model),
        HXM_FIELD_EMPTY(OEMModelStr),
        HXM_FIELD_EMPTY(SerialNum),
        HXM_FIELD_EMPTY(SerialNumV2),
        HXM_FIELD_EMPTY(mac_addr),
        HXM_FIELD_IS(drvr_inst, 0u),
        HXM_FIELD_IS(stale, 0u),
        HXM_FIELD_IS(hbaModel, kAllOnes),
        HXM_FIELD_IS(acbNotSupported, 0u),
        HXM_FIELD_IS(iSNS_V2_Supported, kAllOnes),
        HXM_FIELD_IS(hbaCount, 0u),
        HXM_FIELD_IS(maxFlashDDBs, kAllOnes),
        HXM_FIELD_IS(maxRamDDBs, kAllOnes),
        HXM_FIELD_IS(maxCHAPEntries, kAllOnes),
        HXM_FIELD_IS(physicalPortNum, kAllOnes),
        HXM_FIELD_IS(pciFunctionNum, kAllOnes),
        HXM_FIELD_IS(DeviceID, kAllOnes),
        HXM_FIELD_IS(VendorID, kAllOnes),
        HXM_FIELD_IS(SubVendorID, kAllOnes),
        HXM_FIELD_IS(SubSystemID, kAllOnes),
        HXM_FIELD_IS(chipVersion, kAllOnes),
        HXM_FIELD_IS(PhysPortCount, kAllOnes),
        HXM_FIELD_IS(NumIscsiPciFuncs, kAllOnes),
        HXM_FIELD_IS(maxReserved, kAllOnes),
        HXM_FIELD_IS(isHybridMode, 0u),
        HXM_FIELD_IS(isILDAPIMode, 0u),
        HXM_FIELD_IS(fwVersionMajor, 0u),
        HXM_FIELD_IS(fwVersionMinor, 0u),
        HXM_FIELD_IS(fwVersionPatch, 0u),
        HXM_FIELD_IS(fwVersionBuild, 0u),
        HXM_FIELD_EMPTY(DevicePath),
    };
    return fields;
}

#undef HXM_FIELD_IS
#undef HXM_FIELD_EMPTY

// Fields of every entry that did not hold their initial value, as "index.field".
std::vector<std::string> FieldsOffInitialValue() {
    std::vector<std::string> off;
    for (HX_UINT32 i = 0; i < kAdapterTableSize; ++i)
        for (const FieldCase& field : InitialFields())
            if (!field.holdsInitialValue(globalDevice[i])) off.push_back(std::to_string(i) + "." + field.name);
    return off;
}

// The table as it was when the test program was loaded, before any test ran:
// taken by this file's static initialisation, so it only sees the table as
// the library's own load left it.
struct LoadState {
    std::vector<std::string> fieldsOff = FieldsOffInitialValue();
    // Counts the handles accepted at load. The loop goes two past the table size so that handles
    // just outside are asked about too.
    HX_UINT32 validHandles = [] {
        HX_UINT32 n = 0;
        for (HX_UINT32 h = 0; h < kAdapterTableSize + 2; ++h) n += IsValidHandle(h) ? 1 : 0;
        return n;
    }();
    // The three words are copied here because tests can change the live ones later.
    HX_UINT32 mask1 = FeatureMask1.load();
    HX_UINT32 mask2 = featureMask2.load();
    HX_UINT32 vmware = g_isVMwareOS.load();
};
const LoadState kAtLoad;

class AdapterTableTest : public ::testing::Test {
protected:
    // The tests write to the one process-wide table, so an entry left with hDevice 3 would still
    // count as open in the next test.
    void TearDown() override { InitGlobalDevice(); }
};

TEST_F(AdapterTableTest, EveryEntryIsFreeWithItsInitialValuesFromLoad) {
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(kAtLoad.fieldsOff.empty()) << "first field off: " << kAtLoad.fieldsOff.front();
    EXPECT_EQ(kAtLoad.validHandles, 0u);
    EXPECT_EQ(kAtLoad.mask1, 0u);
    EXPECT_EQ(kAtLoad.mask2, 0u);
    EXPECT_EQ(kAtLoad.vmware, 0u);
}

TEST_F(AdapterTableTest, ResetRestoresEveryFieldOfAnEntry) {
    GlobalDevice& entry = globalDevice[7];
    // 0x5A in every byte is neither zero, all ones nor an invalid handle, so a field the reset
    // forgets shows up. The cast tells the compiler that overwriting the object byte by byte is
    // intended.
    std::memset(static_cast<void*>(&entry), 0x5A, sizeof entry);
    ResetGlobalDeviceEntry(entry);
    for (const FieldCase& field : InitialFields()) EXPECT_TRUE(field.holdsInitialValue(entry)) << field.name;
}

TEST_F(AdapterTableTest, InitGlobalDeviceFreesEveryEntry) {
    for (GlobalDevice& entry : globalDevice) {
        // One field of each kind is changed: a handle, a number that starts as all ones, a number
        // that starts as 0 and a text.
        entry.hDevice = 3;
        entry.hbaModel = HX_MODEL_6B42;
        entry.fwVersionMajor = 5;
        std::strcpy(entry.SerialNumV2, "SN1234");
    }
    InitGlobalDevice();
    EXPECT_TRUE(FieldsOffInitialValue().empty());
}

struct HandleCase {
    HX_UINT32 handle;
    bool validWhenOpen;  // after every entry of the table was marked open
};

TEST_F(AdapterTableTest, HandleValidityBeforeAndAfterEntriesAreOpened) {
    // The cases sit on the borders: 1 and 127 are the ends of the ordinary range, 128 and 129 are
    // scratch entries and 130 is the first past the table. Handle 0 stays invalid even when entry
    // 0 is open.
    const HandleCase cases[] = {
        {0, false},   {1, true},    {127, true},          {128, false},  // 128: the open's scratch entry
        {129, false}, {130, false}, {0xFFFFFFFF, false},
    };
    // While the entries are free, being in range is not enough.
    for (const HandleCase& c : cases) EXPECT_FALSE(IsValidHandle(c.handle)) << "free, handle " << c.handle;

    for (GlobalDevice& entry : globalDevice) entry.hDevice = 3;
    for (const HandleCase& c : cases)
        EXPECT_EQ(IsValidHandle(c.handle), c.validWhenOpen) << "open, handle " << c.handle;

    // Validity follows the entry's current hDevice, so closing one entry takes effect at the next
    // query.
    globalDevice[127].hDevice = OSD_INVALID_HANDLE;
    EXPECT_FALSE(IsValidHandle(127)) << "closed again";
}

TEST_F(AdapterTableTest, ScratchOpenEntryPassesOnlyOnTheThreadItIsLentTo) {
    // The entry is opened first, so the refusal that follows can only come from its not being
    // lent.
    globalDevice[kScratchOpenEntry].hDevice = 3;
    EXPECT_FALSE(IsValidHandle(kScratchOpenEntry));
    LendScratchOpenEntry(true);
    EXPECT_TRUE(IsValidHandle(kScratchOpenEntry));
    // Starts as true so that false must have come from the thread, and join makes the result ready
    // to read.
    bool otherThread = true;
    std::thread([&otherThread] { otherThread = IsValidHandle(kScratchOpenEntry); }).join();
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(IsValidHandle(kScratchProbeEntry)) << "entry 129 is never lent";
    // The loan is ended here because resetting the table in TearDown is not known to end it.
    LendScratchOpenEntry(false);
    EXPECT_FALSE(IsValidHandle(kScratchOpenEntry));
}

TEST_F(AdapterTableTest, TableEntryReachesOnlyIndicesOfTheTable) {
    // Only the index is checked, not whether the entry is open: 0 and 129 are reached although
    // IsValidHandle refuses both.
    EXPECT_EQ(TableEntry(0), &globalDevice[0]);
    EXPECT_EQ(TableEntry(129), &globalDevice[129]);
    EXPECT_EQ(TableEntry(130), nullptr);
    EXPECT_EQ(TableEntry(0xFFFFFFFF), nullptr);
}

struct SeriesCase {
    HX_UINT32 model;
    bool gen1;
    bool gen2OrLater;
    bool gen3OrLater;
};

TEST(SeriesPredicates, ClassifyEveryModelCode) {
    // A code can belong to no series, as 0x6140 does, so not being gen1 does not imply gen2 or
    // later. Gen3 codes also count as gen2 or later. All ones is larger than every model code and
    // still fails the "or later" checks, so a plain greater-or-equal comparison would not do.
    const SeriesCase cases[] = {
        {0x6100, false, false, false},        {HX_MODEL_6110, true, false, false},
        {HX_MODEL_6122, true, false, false},  {HX_MODEL_6132, true, false, false},
        {HX_MODEL_6140, false, false, false}, {HX_MODEL_6150, false, false, false},
        {HX_MODEL_6152, false, false, false}, {HX_MODEL_6B42, false, true, false},
        {HX_MODEL_6C42, false, true, true},   {HX_MODEL_6D42, false, true, true},
        {0, false, false, false},             {kAllOnes, false, false, false},
        {0x6E42, false, false, false},  // a PCI device ID, not a model code
    };
    for (const SeriesCase& c : cases) {
        EXPECT_EQ(vnutil_IsGen1Card(c.model), c.gen1) << std::hex << c.model;
        EXPECT_EQ(vnutil_IsGen2OrLater(c.model), c.gen2OrLater) << std::hex << c.model;
        EXPECT_EQ(vnutil_IsGen3OrLater(c.model), c.gen3OrLater) << std::hex << c.model;
    }
}

TEST(SupportedModels, TenCodesEndedByAllOnes) {
    // The order is part of the check and is not numeric: 0x6132 comes after 0x6152. Position 0 is
    // tested separately, hence the offset of one below.
    const HX_UINT32 expectedAfterFirst[] = {0x6110, 0x6122, 0x6140, 0x6150, 0x6152,
                                            0x6132, 0x6B42, 0x6C42, 0x6D42};
    for (std::size_t i = 0; i < std::size(expectedAfterFirst); ++i)
        EXPECT_EQ(kSupportedModels[i + 1], expectedAfterFirst[i]) << "position " << i + 1;
    // Ten codes fill positions 0 to 9, so the end mark sits at 10.
    EXPECT_EQ(kSupportedModels[10], kAllOnes);
    // The first is a first-series code that is not one of the known models.
    EXPECT_LT(kSupportedModels[0], HX_MODEL_6B42);
    EXPECT_FALSE(vnutil_IsGen1Card(kSupportedModels[0]));
    // The first code must not repeat any of the nine that follow.
    for (std::size_t i = 1; i < 10; ++i) EXPECT_NE(kSupportedModels[0], kSupportedModels[i]);
}

}  // namespace
}  // namespace hxm
