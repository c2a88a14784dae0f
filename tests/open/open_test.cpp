// Counting, opening and closing the simulated adapters through the public
// API: handles and instances, refused models, bad arguments and handles, the
// scratch entries, an entry that another adapter claims, and the requests an
// open sends.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "firmware/mailbox.h"
#include "adapter/open_close.h"
#include "open/open_fixture.h"
#include "adapter/open_device.h"

namespace hxm::opentest {
namespace {

// Opens simulated boards through the library and compares what it reports with what the simulator
// was configured to hold. A typical test starts a simulator with chosen ports, opens adapters by
// zero-based instance, then checks the one-based handle and the entry of globalDevice that the
// handle indexes. The simulator's journal gives a second view: the requests the library really
// sent, cleared beforehand so that older traffic does not count. Faults added to the simulator
// stand for ports that answer with an error. This struct pairs a default port's model name and
// code with the configuration its entry must mirror.
struct ExpectedPort {
    std::string model;
    HX_UINT32 modelCode;
    hxsim::fw::AdapterConfig config;
};

// Derives the expected ports from the simulator's own default list, so the tests need no second
// list to keep in step. A port without a boardPort setting counts as board port 0. A default port
// must name a model the simulator knows, because both lookups are dereferenced directly.
std::vector<ExpectedPort> DefaultPorts() {
    std::vector<ExpectedPort> out;
    for (const auto& port : hxsim::fw::DefaultAdapterPorts()) {
        const auto boardPort = port.settings.value("boardPort", 0);
        out.push_back({port.model, hxsim::fw::FindModel(port.model)->modelCode,
                       *hxsim::fw::MakeModel(port.model, static_cast<std::uint16_t>(boardPort))});
    }
    return out;
}

// The read stops at the field size, so a field filled to its last byte with no terminator still
// gives a proper string.
std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Only the device handle decides whether an entry is free; the other fields are not consulted.
bool EntryFree(HX_UINT32 h) { return globalDevice[h].hDevice == OSD_INVALID_HANDLE; }

}  // namespace

// Handles are instance plus one here, instance 0 giving handle 1, because the ports are opened in
// order and none is closed in between. Skipping or refusing one port would shift the numbers of
// those after it.
TEST_F(OpenTest, EveryDefaultAdapterOpensInPortOrderWithItsLimits) {
    ASSERT_TRUE(Start());
    // A 6D42 board is refused while its feature bit is clear, so the bit must be set before the
    // first open.
    EnableOsprey();
    const auto ports = DefaultPorts();

    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetHBACount(0, &count), 0u);
    EXPECT_EQ(count, ports.size());

    for (HX_UINT32 i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].model + " at instance " + std::to_string(i));
        HX_UINT32 h = 0;
        ASSERT_EQ(HXOpenDeviceiSCSI(i, &h), 0u);
        EXPECT_EQ(h, i + 1);
        const GlobalDevice& e = globalDevice[h];
        EXPECT_EQ(e.DeviceInstance, i);
        EXPECT_EQ(e.hbaModel, ports[i].modelCode);
        EXPECT_EQ(MacText(e.mac_addr), MacText(ports[i].config.Mac().data()));
        // The entry is expected to hold at most 15 characters of the serial number: a 20-character
        // one is compared by its first 15, a shorter one as a whole.
        EXPECT_EQ(Text(e.SerialNum, sizeof e.SerialNum), ports[i].config.board.serialNumber.substr(0, 15));
        EXPECT_EQ(Text(e.OSDeviceName, sizeof e.OSDeviceName), "\\Device\\ScsiPort" + std::to_string(i));
        EXPECT_EQ(Text(e.DevicePath, sizeof e.DevicePath), "");  // no operation sets it
        // The expected number comes from the same conversion routine, so this checks that the
        // adapter's version text reached the entry, not that the conversion is right.
        EXPECT_EQ(e.DriverVersion, vnutil_GetDriverVersion(ports[i].config.driverVersion.c_str()));
        const ModelLimits want = LimitsOfModel(ports[i].modelCode);
        EXPECT_EQ(e.maxFlashDDBs, want.maxFlashDDBs);
        EXPECT_EQ(e.maxRamDDBs, want.maxRamDDBs);
        EXPECT_EQ(e.maxCHAPEntries, want.maxCHAPEntries);
    }
    // The count itself is the first instance past the end. Starting from 77 shows that the failing
    // open writes 0 into the handle instead of leaving it alone.
    HX_UINT32 h = 77;
    EXPECT_EQ(HXOpenDeviceiSCSI(static_cast<HX_UINT32>(ports.size()), &h), HX_STATUS_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, 0u);

    for (HX_UINT32 i = 1; i <= ports.size(); ++i) EXPECT_EQ(HXCloseDeviceiSCSI(i), 0u) << i;
    // The second pass closes the same handles again: a close ends the handle, so a repeat must be
    // reported as an invalid handle and not as success.
    for (HX_UINT32 i = 1; i <= ports.size(); ++i) EXPECT_EQ(HXCloseDeviceiSCSI(i), HX_STATUS_INVALID_HANDLE) << i;
}

// LimitsOfModel needs no simulator, so nothing is started. The three numbers are flash DDBs, RAM
// DDBs and CHAP entries: a 6110 gets 64, 512 and 128, while 6122 and 6132 differ from it only by
// 256 RAM DDBs.
TEST_F(OpenTest, LimitsFollowTheModel) {
    const struct {
        HX_UINT32 model;
        ModelLimits limits;
    } cases[] = {
        {HX_MODEL_6110, {64, 512, 128}}, {HX_MODEL_6122, {64, 256, 128}}, {HX_MODEL_6132, {64, 256, 128}},
        {HX_MODEL_6B42, {512, 512, 512}}, {HX_MODEL_6C42, {512, 512, 512}}, {HX_MODEL_6D42, {512, 512, 512}},
    };
    for (const auto& c : cases) {
        const ModelLimits got = LimitsOfModel(c.model);
        EXPECT_EQ(got.maxFlashDDBs, c.limits.maxFlashDDBs) << std::hex << c.model;
        EXPECT_EQ(got.maxRamDDBs, c.limits.maxRamDDBs) << std::hex << c.model;
        EXPECT_EQ(got.maxCHAPEntries, c.limits.maxCHAPEntries) << std::hex << c.model;
    }
}

TEST_F(OpenTest, AnAdapterKeepsItsHandleAcrossCloseAndReopen) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vna6110"), AdapterPort(1, "vne6b42"), AdapterPort(2, "vne6c42")})));
    HX_UINT32 h[3] = {};
    // All three are opened before any is closed, which ties instances 0, 1 and 2 to entries 1, 2
    // and 3 for the steps below.
    for (HX_UINT32 i = 0; i < 3; ++i) ASSERT_EQ(HXOpenDeviceiSCSI(i, &h[i]), 0u);
    EXPECT_EQ(h[0], 1u);
    EXPECT_EQ(h[1], 2u);
    EXPECT_EQ(h[2], 3u);

    // Closing 1 and 2 frees both; reopening instance 1 takes entry 2 again,
    // not the first free one.
    ASSERT_EQ(HXCloseDeviceiSCSI(1), 0u);
    ASSERT_EQ(HXCloseDeviceiSCSI(2), 0u);
    HX_UINT32 again = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(1, &again), 0u);
    EXPECT_EQ(again, 2u);
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &again), 0u);
    EXPECT_EQ(again, 1u);

    // An adapter opened twice while open gets a second entry.
    HX_UINT32 second = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &second), 0u);
    // Entries 1, 2 and 3 are in use again by now, so the extra open of instance 0 lands in entry 4
    // and does not return handle 1 a second time.
    EXPECT_EQ(second, 4u);
}

// The classification depends only on the model code and the feature bits passed in, so it is
// tested as a table. 6D42 is listed twice because it is the one model here whose result changes
// with the bit; code 0 and the unlisted code 0x6100 are refused even with the bit set.
TEST_F(OpenTest, ModelRefusalReasons) {
    const struct {
        HX_UINT32 model;
        bool ospreyEnabled;
        bool refused;
    } cases[] = {
        {0, true, true},
        {0x6100, true, true},
        {HX_MODEL_6140, true, true},
        {HX_MODEL_6150, true, true},
        {HX_MODEL_6152, true, true},
        {HX_MODEL_6110, false, false},
        {HX_MODEL_6122, false, false},
        {HX_MODEL_6132, false, false},
        {HX_MODEL_6B42, false, false},
        {HX_MODEL_6C42, false, false},
        {HX_MODEL_6D42, false, true},
        {HX_MODEL_6D42, true, false},
    };
    for (const auto& c : cases) {
        const ModelRefusal r = ClassifyModel(c.model, c.ospreyEnabled ? kFeature2Enable6D42 : 0);
        EXPECT_EQ(r.refused, c.refused) << std::hex << c.model << " osprey " << c.ospreyEnabled;
    }
    // These flags give the reason or the family and are separate from the refusal itself: 6132
    // carries gen1 although the table above expects it to be accepted.
    EXPECT_TRUE(ClassifyModel(HX_MODEL_6140, 0).lowerModel);
    EXPECT_TRUE(ClassifyModel(HX_MODEL_6D42, 0).disabledOsprey);
    EXPECT_TRUE(ClassifyModel(HX_MODEL_6132, 0).gen1);
}

TEST_F(OpenTest, RefusedBoardsGiveHandleZeroAndLeaveTheEntryFree) {
    // Port 0: a board whose firmware reports an unknown board identifier (no
    // model); port 1: the Osprey board, refused until its feature bit is set.
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "unknown-board-id"), AdapterPort(1, "vne6d42")})));
    for (HX_UINT32 instance : {0u, 1u}) {
        // A non-zero start value makes the handle check below meaningful: the refusal has to store
        // 0 itself.
        HX_UINT32 h = 55;
        EXPECT_EQ(HXOpenDeviceiSCSI(instance, &h), HX_STATUS_VERSION_MISMATCH) << instance;
        EXPECT_EQ(h, 0u);
        // Both refused opens are checked against entry 1, the one a successful first open would
        // take.
        EXPECT_TRUE(EntryFree(1));
        // The MAC address must be gone as well as the device handle, so that nothing ties the free
        // entry to the refused board.
        const HX_UINT8 zero[6] = {};
        EXPECT_EQ(std::memcmp(globalDevice[1].mac_addr, zero, 6), 0);
    }

    EnableOsprey();
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(1, &h), 0u);
    // Instance 1 gets handle 1, not 2, since the refusals used up no entry. Handles follow the
    // table, not the port position.
    EXPECT_EQ(h, 1u);
    HX_UINT32 memory = 0, flash = 0, chap = 0, reserved = 9;
    ASSERT_EQ(HXGetMaxDDBsCHAP(h, &memory, &flash, &chap, &reserved), 0u);
    EXPECT_EQ(memory, 512u);
    EXPECT_EQ(flash, 512u);
    EXPECT_EQ(chap, 512u);
}

TEST_F(OpenTest, NullPointersAreRefused) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vne6b42")})));
    EXPECT_EQ(HXOpenDeviceiSCSI(0, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetHBACount(0, nullptr), HX_STATUS_INVALID_PARAMETER);
    // A live handle is needed from here on. With a bad one the calls could fail on the handle
    // check, and the pointer check would go untested.
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
    // This call takes the device handle stored in the entry, not the table handle h that the
    // property calls take.
    EXPECT_EQ(OSD_GetHbaDevicePortalMAC(globalDevice[h].hDevice, nullptr, 6), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetHbaDeviceDriverPropertyiSCSI(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetHbaDeviceFirmwarePropertyiSCSI(h, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST_F(OpenTest, ScratchEntriesAreNeverHandles) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vne6b42")})));
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetHBACount(0, &count), 0u);  // the probe uses entry 129
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);  // the MAC read uses entry 128
    // Both scratch entries must be released once the count and the open return; a device left in
    // one would stay open without a handle that could close it.
    EXPECT_EQ(globalDevice[kScratchOpenEntry].hDevice, OSD_INVALID_HANDLE);
    EXPECT_EQ(globalDevice[kScratchProbeEntry].hDevice, OSD_INVALID_HANDLE);

    // The values are 0, which a failed open hands out, the two scratch entries, the number right
    // after them, and the largest 32-bit value.
    for (HX_UINT32 bad : {0u, 128u, 129u, 130u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        HX_DRIVER_PROPERTY driver{};
        HX_FIRMWARE_PROPERTY firmware{};
        HX_PORTAL_PROPERTY portal{};
        EXPECT_EQ(HXCloseDeviceiSCSI(bad), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetHbaDeviceDriverPropertyiSCSI(bad, &driver), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetHbaDeviceFirmwarePropertyiSCSI(bad, &firmware), HX_STATUS_INVALID_HANDLE);
        EXPECT_EQ(HXGetHbaDevicePortalPropertyiSCSI(bad, 0, &portal), HX_STATUS_INVALID_HANDLE);
    }
    // Entry 128 even while it holds a device.
    globalDevice[kScratchOpenEntry].hDevice = globalDevice[h].hDevice;
    // With a device in the entry, the refusal can only come from the entry number, not from the
    // entry being empty.
    EXPECT_EQ(HXCloseDeviceiSCSI(kScratchOpenEntry), HX_STATUS_INVALID_HANDLE);
    // Only the copied device handle is dropped. The device still belongs to entry h, so closing it
    // here would break the last check of this test.
    globalDevice[kScratchOpenEntry].hDevice = OSD_INVALID_HANDLE;

    // The adapter's own handle still works.
    HX_PORTAL_PROPERTY portal{};
    EXPECT_EQ(HXGetHbaDevicePortalPropertyiSCSI(h, 0, &portal), 0u);
}

TEST_F(OpenTest, MacReadCopiesAtMostSixBytes) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vne6b42"), AdapterPort(1, "no-portal-mac")})));
    const struct {
        HX_UINT32 port;
        const char* model;
    } boards[] = {{0, "vne6b42"}, {1, "no-portal-mac"}};
    for (const auto& b : boards) {
        // The expected address comes from a separately built configuration of the same model, so
        // it does not depend on the library's reading.
        const auto mac = hxsim::fw::MakeModel(b.model)->Mac();
        HX_UINT32 osError = 0;
        // The port is opened directly, without HXOpenDeviceiSCSI, so no handle is taken and the
        // test has to close the device itself.
        const OSD_HANDLE device = OSD_OpenPortHandle(b.port, &osError);
        ASSERT_NE(device, OSD_INVALID_HANDLE) << osError;
        // The lengths are the exact size, a shorter one, zero and one larger than a MAC address.
        // Zero is expected to succeed and write nothing.
        for (HX_UINT32 length : {6u, 3u, 0u, 64u}) {
            SCOPED_TRACE(std::string(b.model) + " length " + std::to_string(length));
            HX_UINT8 out[64];
            // The filler makes stray writes visible, since bytes past the copied part must still
            // read 0xAA.
            std::memset(out, 0xAA, sizeof out);
            ASSERT_EQ(OSD_GetHbaDevicePortalMAC(device, out, length), 0u);
            // Length 3 copies 3 bytes and leaves 61 untouched; length 64 copies 6 and leaves 58,
            // so the surplus is not padded with zeros.
            const HX_UINT32 copied = length < 6 ? length : 6;
            EXPECT_EQ(std::memcmp(out, mac.data(), copied), 0);
            for (HX_UINT32 i = copied; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xAA) << "byte " << i;
        }
        OSD_ClosePortHandle(device);
    }
    EXPECT_EQ(globalDevice[kScratchOpenEntry].hDevice, OSD_INVALID_HANDLE);
}

TEST_F(OpenTest, MacReadFailureRefusesThePort) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vne6b42")})));
    // The rule answers the portal query with an error. That query is how an open reads the MAC
    // address, its first request, so the open fails before it gets to model detection.
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = EXT_CC_QUERY;
    rule.subCode = EXT_SC_QUERY_HBA_ISCSI_PORTAL;
    rule.status = hxsim::drv::kError;
    sim().AddFault(rule);
    HX_UINT32 h = 9;
    // The caller sees the same status as for an instance past the last adapter.
    EXPECT_EQ(HXOpenDeviceiSCSI(0, &h), HX_STATUS_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, 0u);
    // The whole table is searched, not just entry 1, so an entry claimed anywhere before the
    // failure would be found.
    for (HX_UINT32 i = kFirstHandle; i < kAdapterTableSize; ++i) ASSERT_TRUE(EntryFree(i)) << i;
}

// An entry given to another adapter (another MAC address) keeps nothing of
// the adapter it held: not its serial numbers, model texts, limits or flash
// layout.
TEST_F(OpenTest, AnEntryClaimedByAnotherAdapterForgetsTheOldOne) {
    ASSERT_TRUE(Start(Ports({AdapterPort(0, "vne6b42")})));
    HX_UINT32 h = 0;
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
    ASSERT_EQ(h, 1u);
    // A copy is needed because the second open overwrites the entry's field.
    const std::string oldSerial = Text(globalDevice[1].SerialNumV2, sizeof globalDevice[1].SerialNumV2);
    // An empty old serial number would let the later inequality check pass without proving
    // anything.
    ASSERT_FALSE(oldSerial.empty());
    ASSERT_EQ(HXCloseDeviceiSCSI(h), 0u);

    // Another board at the same place, with its own serial number and layout.
    sim_.reset();
    // The first simulator is destroyed before this one is built, and the test leaves globalDevice
    // alone in between. Entry 1 therefore still carries whatever the close left from the 6B42,
    // which is the state under test.
    sim_ = std::make_unique<test::TestSim>(Ports({AdapterPort(0, "vna6110")}));
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    const auto board = *hxsim::fw::MakeModel("vna6110");
    ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
    // Handle 1 again, although the MAC address differs: the closed entry is free to be claimed by
    // another adapter.
    ASSERT_EQ(h, 1u);
    const GlobalDevice& e = globalDevice[1];
    EXPECT_EQ(e.hbaModel, HX_MODEL_6110);
    EXPECT_EQ(MacText(e.mac_addr), MacText(board.Mac().data()));
    EXPECT_EQ(Text(e.SerialNum, sizeof e.SerialNum), board.board.serialNumber.substr(0, 15));
    EXPECT_EQ(Text(e.SerialNumV2, sizeof e.SerialNumV2), board.board.serialNumber.substr(0, 15));
    EXPECT_NE(Text(e.SerialNumV2, sizeof e.SerialNumV2), oldSerial);
    EXPECT_EQ(Text(e.OEMModelStr, sizeof e.OEMModelStr).find("6B42"), std::string::npos);
    // 64 and 128 are the 6110 limits; the 6B42 that held the entry before has 512 for both.
    EXPECT_EQ(e.maxFlashDDBs, 64u);
    EXPECT_EQ(e.maxCHAPEntries, 128u);
    // No flash layout of the Gen2 board stays cached for the entry: a lookup
    // asks the adapter for its layout table.
    sim().ClearJournal();
    HX_FLT_ENTRY slot{};
    (void)GetGen2FlashLayoutEntry(1, kSlotVpd, &slot, false);
    // The lookup's own result is ignored, because only the request matters. An answer from a stale
    // cache would send nothing, and the cleared journal would then lack this label.
    EXPECT_TRUE(InOrder(Labels(sim().Journal()), {"get:8e:3f1000"}));
}

TEST_F(OpenTest, TheRequestsOfAnOpenInOrder) {
    const struct {
        const char* model;
        std::vector<std::string> wanted;
    } cases[] = {
        // MAC read, model detection (chip record, firmware state, board
        // string), portal property (portal record, board parameters, chip
        // type, system information, target count, firmware detail, state).
        {"vna6110",
         {"query:2", "query:8", "set:83:69", "set:83:78", "query:2", "set:83:78", "set:83:78", "get:02", "set:83:64",
          "get:81", "set:83:69"}},
        // MAC read, model detection (chip record, board parameters, board
        // information in flash), portal property (portal record, flash serial
        // number, board parameters, target count, firmware detail, flash
        // version, state), then the ACB query of the open.
        {"vne6b42",
         {"query:2", "query:8", "set:83:78", "get:8e:3f1000", "query:2", "set:83:78", "set:83:64", "get:81",
          "set:83:69", "cc:f0001004/9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_TRUE(Start(Ports({AdapterPort(0, c.model)})));
        // Starting may already have sent requests, so the journal is emptied to hold only those of
        // the open.
        sim().ClearJournal();
        HX_UINT32 h = 0;
        ASSERT_EQ(HXOpenDeviceiSCSI(0, &h), 0u);
        const auto labels = Labels(sim().Journal());
        // The joined labels go into the failure message, which then shows the sequence really
        // sent.
        std::string all;
        for (const auto& l : labels) all += l + " ";
        EXPECT_EQ(labels.front(), "query:2") << all;
        EXPECT_TRUE(InOrder(labels, c.wanted)) << all;
        // Only the first portal query (the MAC read) uses no checked handle;
        // every request goes to the one port.
        for (const auto& e : sim().Journal()) EXPECT_EQ(e.port, 0u);
    }
}

TEST_F(OpenTest, TheProbeSendsTheFirmwareStateCommandInTheLegacyForm) {
    // The only adapter sits on port 3, yet scan index 0 finds it and index 1 finds none: the scan
    // counts the ports present and does not take a port number.
    ASSERT_TRUE(Start(Ports({AdapterPort(3, "vne6c42")})));
    sim().ClearJournal();
    EXPECT_EQ(OSD_ScanDeviceiSCSI(0), 1u);
    EXPECT_EQ(OSD_ScanDeviceiSCSI(1), 0u);  // no such port
    const auto journal = sim().Journal();
    // Both requests come from the first scan, one set followed by one get. Scanning the missing
    // index adds none.
    ASSERT_EQ(journal.size(), 2u);
    for (const auto& e : journal) {
        EXPECT_EQ(e.port, 3u);
        EXPECT_EQ(e.reqLen, 16400u);
        // The command record starts behind the request header. Its first three words are the same
        // in both requests; the command code and the byte at offset 12 tell them apart, 0x69 in
        // the set and 0 in the get.
        const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
        EXPECT_EQ(LoadLe32(rec, 0), 1u);
        EXPECT_EQ(LoadLe32(rec, 4), 64u);
        EXPECT_EQ(LoadLe32(rec, 8), 0x83000000u);
    }
    EXPECT_EQ(journal[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(journal[0].request[HX_IOCTL_DATA_OFFSET + 12], 0x69);
    EXPECT_EQ(journal[1].command, INT_CC_GET_DATA);
    EXPECT_EQ(journal[1].request[HX_IOCTL_DATA_OFFSET + 12], 0);

    // A port whose firmware does not complete the command is not counted.
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = INT_CC_SET_DATA;
    rule.status = hxsim::drv::kError;
    // Only the set step is made to fail, and that is enough to turn the count for index 0 from 1
    // into 0.
    sim().AddFault(rule);
    EXPECT_EQ(OSD_ScanDeviceiSCSI(0), 0u);
}

}  // namespace hxm::opentest
