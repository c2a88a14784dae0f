// SCSI commands from the library through the simulated adapter to a real
// target (tgtd on loopback): the bytes the library returns equal what
// libiscsi, as a reference initiator, reads from the same LUN; the adapter's
// session follows its target entry (logged in while saved, closed by a
// logout); CHECK CONDITION from the target; the LUN scan when the target's
// REPORT LUNS is refused.
#include <gtest/gtest.h>

#include <array>

#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>

#include "hxm/hxm_stats.h"
#include "scsi_fixture.h"

namespace hxm::scsitest {
namespace {

// Runs SCSI calls of the library against a tgtd target on loopback and checks the results on three
// sides: the bytes returned to the caller, the requests journaled by the simulated adapter, and
// the target's own view of its sessions. ScsiTarget saves one logged-in entry before each test and
// clears the journal, so a test counts only its own commands. Reference reads the same data with
// libiscsi, past the library and the adapter. Fault rules stand in for the target where a refusal
// is needed. The ScsiSessions tests set up their own target and port, because they need a network
// map or an adapter reset.
constexpr const char* kTargetName = "iqn.2026-12.test.hxm:disk";
// 64 MiB is 131072 blocks of 512 bytes, so the last block address is 131071. The capacity test
// derives its expected values from this size.
constexpr std::uint64_t kLun1Size = 64ull << 20;
// 3 MiB is 6144 blocks. The size differs from LUN 1, so the two disks cannot be mistaken for each
// other by capacity.
constexpr std::uint64_t kLun2Size = 3ull << 20;
// The entry index doubles as the Target number in every SCSI address of the ScsiTarget tests.
constexpr HX_UINT32 kTid = 5;
const std::uint8_t kLoopback[4] = {127, 0, 0, 1};

// What libiscsi reads from the target with a command block of its own.
std::vector<std::uint8_t> Reference(const test::TgtdTarget& tgtd, int lun, std::vector<std::uint8_t> cdb, int length) {
    // The reference logs in under a name of its own, so the target sees it as another initiator
    // than the adapter.
    iscsi_context* c = iscsi_create_context("iqn.2026-12.test.hxm:reference");
    iscsi_set_targetname(c, kTargetName);
    iscsi_set_session_type(c, ISCSI_SESSION_NORMAL);
    std::vector<std::uint8_t> out;
    // The full connect also logs in. If it fails, no command is sent and the result is all zeros,
    // which then differs from any real data the library returned.
    if (iscsi_full_connect_sync(c, tgtd.Portal().c_str(), lun) == 0) {
        scsi_task* task = scsi_create_task(static_cast<int>(cdb.size()), cdb.data(), SCSI_XFER_READ, length);
        task = iscsi_scsi_command_sync(c, lun, task, nullptr);
        // The data belongs to the task, so it is copied before the task is freed.
        if (task != nullptr && task->status == SCSI_STATUS_GOOD)
            out.assign(task->datain.data, task->datain.data + task->datain.size);
        if (task != nullptr) scsi_free_scsi_task(task);
        iscsi_logout_sync(c);
    }
    iscsi_destroy_context(c);
    // Short answers are padded with zeros to the requested length. The callers compare against
    // zero-filled buffers of that same length, so bytes the target did not send are equal on both
    // sides.
    out.resize(static_cast<std::size_t>(length), 0);
    return out;
}

class ScsiTarget : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so machines without a usable tgtd
        // report a skip and not a failure.
        if (!tgtd_.available()) GTEST_SKIP() << tgtd_.problem();
        ASSERT_EQ(port_.SaveTarget(kTid, kTargetName, kLoopback, tgtd_.port()), 0u);
        // Saving returns 0 even when the login fails, as the refused logins further down show.
        // Only the entry's state tells whether the session is up, and here 4 means that it is.
        ASSERT_EQ(port_.State(kTid), 4u) << "the entry's session is up";
        port_.sim().ClearJournal();
    }
    // Declared before port_ and so destroyed after it: the adapter handle is closed while the
    // target is still running. The two sizes become LUNs 1 and 2, and LUN 0 is tgtd's own.
    test::TgtdTarget tgtd_{{{kTargetName, {kLun1Size, kLun2Size}}}};
    ScsiPort port_;
    HX_SCSI_ADDRESS lun1_{0, kTid, 1};
};

TEST_F(ScsiTarget, InquiryReportLunsAndReadCapacityAreTheTargetsBytes) {
    std::array<HX_UINT8, 36> inquiry{};
    ASSERT_EQ(HXSendScsiInquiryCmdiSCSI(port_.handle(), &lun1_, inquiry.data(), 36, nullptr, 0), 0u);
    const auto refInquiry = Reference(tgtd_, 1, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(std::vector<std::uint8_t>(inquiry.begin(), inquiry.end()), refInquiry);
    EXPECT_EQ(inquiry[0] & 0x1F, 0x00) << "a disk";

    std::array<HX_UINT8, 64> luns{};
    ASSERT_EQ(HXSendScsiReportLunsCmdiSCSI(port_.handle(), &lun1_, luns.data(), 64, nullptr, 0), 0u);
    // REPORT LUNS carries its allocation length, 64, in bytes 6 to 9. The list describes the whole
    // target, so asking LUN 0 here and LUN 1 through the library must give the same bytes.
    const auto refLuns = Reference(tgtd_, 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0}, 64);
    EXPECT_EQ(std::vector<std::uint8_t>(luns.begin(), luns.end()), refLuns);
    // The first four bytes hold the length of the list in bytes, without the 8-byte header: 3 LUNs
    // of 8 bytes make 24.
    EXPECT_EQ(LoadBe32(luns.data(), 0), 24u) << "LUNs 0, 1 and 2";

    std::array<HX_UINT8, 8> capacity{};
    ASSERT_EQ(HXSendScsiReadCapacityCmdiSCSI(port_.handle(), &lun1_, capacity.data(), 8, nullptr, 0), 0u);
    const auto refCapacity = Reference(tgtd_, 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(capacity.begin(), capacity.end()), refCapacity);

    HX_READ_CAPACITY_MB mb{};
    ASSERT_EQ(HXSendReadMBCapacity(port_.handle(), &lun1_, &mb), 0u);
    EXPECT_EQ(mb.BlockLength, 512u);
    // 67108864 / 512 - 1 = 131071: READ CAPACITY names the last block, not the number of blocks,
    // and the MB figure below has to allow for the one in between.
    EXPECT_EQ(mb.LastLBA, kLun1Size / 512 - 1);
    EXPECT_EQ(mb.CapacityMB, 64u);

    // What the adapter received: Bus 0, Target = the entry, LUN = the LUN.
    const auto sent = port_.Commands();
    // One request for each of the four library calls; the megabyte call adds a single command of
    // its own.
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& c : sent) {
        EXPECT_EQ(c.bus, 0);
        EXPECT_EQ(c.target, kTid);
        EXPECT_EQ(c.lun, 1);
    }
    EXPECT_EQ(sent[0].cdb[0], 0x12);
    EXPECT_EQ(sent[1].cdb[0], 0xA0);
    EXPECT_EQ(sent[2].cdb[0], 0x25);
}

TEST_F(ScsiTarget, CheckConditionBringsTheTargetsSense) {
    // READ(10) far beyond the end of LUN 2.
    const HX_UINT8 cdb[10] = {0x28, 0, 0x00, 0x10, 0x00, 0x00, 0, 0, 1, 0};
    std::array<HX_UINT8, 512> data;
    // The pattern makes any write to the buffer visible, which zeros would not.
    data.fill(0xAA);
    std::array<HX_UINT8, 32> sense{};
    const HX_SCSI_ADDRESS lun2{0, kTid, 2};
    ASSERT_EQ(HXSendScsiPassThruiSCSI(port_.handle(), &lun2, cdb, 10, nullptr, 0, data.data(), 512, sense.data(), 32),
              HX_STATUS_SCSI_CHECK_CONDITION);
    // The top bit of byte 0 only says whether the information field is valid, so it is masked off
    // before the comparison with the fixed format's 0x70.
    EXPECT_EQ(sense[0] & 0x7F, 0x70);
    EXPECT_EQ(sense[2] & 0x0F, 0x05) << "ILLEGAL REQUEST";
    EXPECT_EQ(sense[12], 0x21) << "LOGICAL BLOCK ADDRESS OUT OF RANGE";
    EXPECT_EQ(data[0], 0xAA) << "the response buffer is left as it was";
}

TEST_F(ScsiTarget, RefusedReportLunsIsReplacedByTheScan) {
    // The rule answers one command whose first CDB byte is 0xA0. The INQUIRY commands of the scan
    // do not match it and reach the real target.
    port_.sim().AddFault(RefuseCommand(0xA0, 0x05));
    std::array<HX_UINT8, 64> luns;
    luns.fill(0xEE);
    ASSERT_EQ(HXSendScsiReportLunsCmdiSCSI(port_.handle(), &lun1_, luns.data(), 64, nullptr, 0),
              HX_STATUS_DATA_BUILT_BY_API);
    // The list built from the scan has the layout of a real one: length 24, then entries at
    // offsets 8, 16 and 24 with the LUN number in their second byte.
    EXPECT_EQ(LoadBe32(luns.data(), 0), 24u);
    EXPECT_EQ(luns[4], 0xEE) << "bytes 4-7 are left as they were";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::array<HX_UINT8, 8> want = {0, static_cast<HX_UINT8>(i), 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(luns.data() + 8 + 8 * i, want.data(), 8));
    }
    const auto sent = port_.Commands();
    // The refused command is journaled too, so 1 + 150 requests are seen and index 150 is the
    // INQUIRY to LUN 149. The scan goes on to that number although only three LUNs exist.
    ASSERT_EQ(sent.size(), 151u) << "REPORT LUNS, then INQUIRY to LUNs 0-149";
    EXPECT_EQ(sent[150].cdb[0], 0x12);
    EXPECT_EQ(sent[150].lun, 149);
    EXPECT_EQ(sent[150].cdb[4], 36);
    // The reply buffer has room for 306 + 256 = 562 bytes, although the CDB asks for only 36 bytes
    // of data.
    EXPECT_EQ(sent[150].capacity, kRecordSize + 256);

    // Room for one entry only: the list is cut and says so.
    port_.sim().AddFault(RefuseCommand(0xA0, 0x05));
    // 20 bytes hold the 8-byte header and one entry of 8; the 4 bytes left over cannot take
    // another. The reported length is therefore 8, not the 24 of the full list. The first rule was
    // used up, so a second one was needed.
    std::array<HX_UINT8, 20> small{};
    ASSERT_EQ(HXSendScsiReportLunsCmdiSCSI(port_.handle(), &lun1_, small.data(), 20, nullptr, 0),
              HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(LoadBe32(small.data(), 0), 8u);
    EXPECT_EQ(small[9], 0);
}

TEST_F(ScsiTarget, LogoutClosesTheSession) {
    std::string shown;
    // The target's own listing names the connected initiators, so it proves the session
    // independently of the adapter's entry state.
    ASSERT_TRUE(tgtd_.Admin({"--mode", "target", "--op", "show"}, &shown));
    EXPECT_NE(shown.find("iqn.2001-04.com.varnel:"), std::string::npos) << "the adapter's name is the initiator's\n"
                                                                       << shown;
    LOGOUT_REQ logout{};
    logout.TID = kTid;
    logout.LogoutOption = HX_LOGOUT_OPTION_FORCED;
    ASSERT_EQ(HXSendiSCSILogout(port_.handle(), &logout), 0u);
    EXPECT_EQ(port_.State(kTid), 0u);
    ASSERT_TRUE(tgtd_.Admin({"--mode", "target", "--op", "show"}, &shown));
    EXPECT_EQ(shown.find("iqn.2001-04.com.varnel:"), std::string::npos) << shown;
    // After the logout a command must not open the session again; it fails because entry 5 no
    // longer leads to a device.
    std::array<HX_UINT8, 36> inquiry{};
    EXPECT_EQ(HXSendScsiInquiryCmdiSCSI(port_.handle(), &lun1_, inquiry.data(), 36, nullptr, 0),
              HX_STATUS_DEVICE_NOT_FOUND);
}

TEST_F(ScsiTarget, SessionsMoveThePortsCounters) {
    // The port's iSCSI counters as the library reads them: counter i at i.
    auto counters = [&] {
        HX_ISCSI_STATS_6B42 s{};
        EXPECT_EQ(HXGetStatisticsiSCSI6B42(port_.handle(), &s), 0u);
        return s;
    };
    HX_ISCSI_STATS_6B42 s = counters();
    EXPECT_EQ(s.Counter[6], 1u) << "the entry's login";
    // This value is read by its byte offset in the structure and, unlike the counters, goes down
    // again when a session ends.
    EXPECT_EQ(LoadLe32(&s, 688), 1u) << "one session active";

    // The new session's unit attention (which INQUIRY never reports) comes
    // with the first other command; the counters start after it.
    std::array<HX_UINT8, 8> capacity{};
    ASSERT_EQ(HXSendScsiReadCapacityCmdiSCSI(port_.handle(), &lun1_, capacity.data(), 8, nullptr, 0), 0u);
    ASSERT_EQ(HXResetStatisticsiSCSI(port_.handle(), nullptr), 0u);
    std::array<HX_UINT8, 36> inquiry{};
    ASSERT_EQ(HXSendScsiInquiryCmdiSCSI(port_.handle(), &lun1_, inquiry.data(), 36, nullptr, 0), 0u);
    const HX_UINT8 beyondTheEnd[10] = {0x28, 0, 0x00, 0x10, 0x00, 0x00, 0, 0, 1, 0};
    std::array<HX_UINT8, 512> data{};
    std::array<HX_UINT8, 32> sense{};
    ASSERT_EQ(HXSendScsiPassThruiSCSI(port_.handle(), &lun1_, beyondTheEnd, 10, nullptr, 0, data.data(), 512,
                                      sense.data(), 32),
              HX_STATUS_SCSI_CHECK_CONDITION);
    // The save itself returns 0; the target knows no such name, so the login fails and counts as
    // one failed login.
    ASSERT_EQ(port_.SaveTarget(kTid + 1, "iqn.2026-12.test.hxm:nosuch", kLoopback, tgtd_.port()), 0u);
    LOGOUT_REQ logout{};
    logout.TID = kTid;
    logout.LogoutOption = HX_LOGOUT_OPTION_FORCED;
    ASSERT_EQ(HXSendiSCSILogout(port_.handle(), &logout), 0u);

    s = counters();
    // INQUIRY and the READ(10) count; the READ CAPACITY came before the reset. The failed READ(10)
    // brought no data, so the byte counter stays at INQUIRY's 36.
    EXPECT_EQ(s.Counter[4], 2u) << "SCSI commands";
    EXPECT_EQ(s.Counter[5], 1u) << "of them failed";
    EXPECT_EQ(s.Counter[10], 36u) << "data bytes read";
    EXPECT_EQ(s.Counter[6], 0u) << "logins since the reset";
    EXPECT_EQ(s.Counter[7], 1u) << "failed logins";
    EXPECT_EQ(s.Counter[8], 1u) << "logouts";
    EXPECT_EQ(LoadLe32(&s, 688), 0u) << "no session active";
}

TEST(ScsiSessions, AddressesReachTheNetworkOnlyWhenLoopbackOrMapped) {
    test::TgtdTarget tgtd({{kTargetName, {kLun2Size}}});
    if (!tgtd.available()) GTEST_SKIP() << tgtd.problem();
    const nlohmann::json network = {{"map", {{{"from", "192.168.77.0/24"}, {"to", "127.0.0.1"}}}}};
    ScsiPort port(PortConfig({}, network));
    const std::uint8_t mapped[4] = {192, 168, 77, 20};
    const std::uint8_t unmapped[4] = {192, 168, 78, 20};
    ASSERT_EQ(port.SaveTarget(1, kTargetName, mapped, tgtd.port()), 0u);
    EXPECT_EQ(port.State(1), 4u);
    ASSERT_EQ(port.SaveTarget(2, kTargetName, unmapped, tgtd.port()), 0u);
    EXPECT_EQ(port.State(2), 6u) << "unreachable: the login failed";
    ASSERT_EQ(port.SaveTarget(3, "iqn.2026-12.test.hxm:nosuch", kLoopback, tgtd.port()), 0u);
    EXPECT_EQ(port.State(3), 6u) << "the target refused the login";

    std::array<HX_UINT8, 36> inquiry{};
    const HX_SCSI_ADDRESS viaMap{0, 1, 1};
    EXPECT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), &viaMap, inquiry.data(), 36, nullptr, 0), 0u);
    // Bytes 8 to 15 of INQUIRY data are the vendor, and tgtd's begins with IET, so the answer did
    // come from the real target through the map.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inquiry.data() + 8), 3), "IET");
    const HX_SCSI_ADDRESS failed{0, 2, 1};
    EXPECT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), &failed, inquiry.data(), 36, nullptr, 0),
              HX_STATUS_DEVICE_NOT_FOUND);
}

TEST(ScsiSessions, ResetLogsTheSavedEntriesInAgain) {
    test::TgtdTarget tgtd({{kTargetName, {kLun2Size}}});
    if (!tgtd.available()) GTEST_SKIP() << tgtd.problem();
    ScsiPort port;
    // SaveTarget leaves the RAM-only flag at 0, so the entry is in flash too and can outlive the
    // reset.
    ASSERT_EQ(port.SaveTarget(4, kTargetName, kLoopback, tgtd.port()), 0u);
    ASSERT_EQ(port.State(4), 4u);
    HX_UINT32 option = 0;
    ASSERT_EQ(SRBWithHeaderDeviceIoControliSCSI(port.handle(), INT_CC_HBA_RESET, 0, &option, sizeof option, nullptr, 0,
                                                nullptr, 0, 0, 1),
              0u);
    EXPECT_EQ(port.State(4), 4u) << "loaded from flash and logged in again";
    // The state alone could be stale, so a command must also get through on the new session.
    std::array<HX_UINT8, 36> inquiry{};
    const HX_SCSI_ADDRESS lun{0, 4, 1};
    EXPECT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), &lun, inquiry.data(), 36, nullptr, 0), 0u);
}

}  // namespace
}  // namespace hxm::scsitest
