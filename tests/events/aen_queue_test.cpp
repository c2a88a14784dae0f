// The shared event queue in one process: enable, retrieve, disable, the
// valid time, instances of one port, and areas that are damaged, foreign or
// of another layout. Two instances of one port are two handles opened on it.
#include <cstring>

#include "events/events_fixture.h"

namespace hxm::eventstest {
namespace {

TEST(AenAreaName, TwoDigitsPerByteSoThatPortsNeverShareAName) {
    const HX_UINT8 a[6] = {0x02, 0x1A, 0x2B, 0x03, 0x0C, 0xD4};
    const HX_UINT8 b[6] = {0x21, 0xA2, 0xB0, 0x30, 0xCD, 0x04};  // the same digits without leading zeros
    char nameA[events::kAreaNameSize];
    char nameB[events::kAreaNameSize];
    // The name is a fixed prefix followed by the address as twelve lowercase hex digits. Byte 0x02
    // gives "02" and 0x0C gives "0c", so the digits of one byte cannot run into the next.
    events::AreaName(a, nameA, sizeof nameA);
    events::AreaName(b, nameB, sizeof nameB);
    EXPECT_STREQ(nameA, "IHXMGT_GetAENMapFile021a2b030cd4");
    EXPECT_STREQ(nameB, "IHXMGT_GetAENMapFile21a2b030cd04");
}

// Follows one instance from its first enable to delivery. The mask goes to 0 and then to all ones,
// and one retrieval empties what the driver may still hold, so the first read begins with event 1
// and not with 99.
TEST_F(EventsTest, FirstEnableResetsReportingAndDrainsOnceThenEventsArriveOnceInOrder) {
    Raise(kPortA, kNumberedCode, {99});  // before any enable: reporting is off, not queued
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u, 0xFFFFFFFFu}));
    EXPECT_EQ(RetrievalsSent(kPortA), 1u);

    RaiseNumbered(kPortA, 1, 5);
    sim_->ClearJournal();
    Got got = Get(a_);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_EQ(got.Numbers(), Range(1, 5));
    // The unary plus turns the field into a plain value, so the assertion macro does not bind a
    // reference to a member of the record or the area.
    EXPECT_EQ(+got.records[0].eventCode, kNumberedCode);
    EXPECT_NE(+got.records[0].received.time, 0);
    // One driver retrieval per call: the driver hands each record out once.
    const auto sent = AenRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, EXT_CC_GET_AEN);
    // 8192 bytes hold 256 records of 32 bytes, as many as the ring, so one retrieval can at most
    // fill the ring once.
    EXPECT_EQ(sent[0].capacity, 8192u);
    EXPECT_EQ(sent[0].records, 5u);

    EXPECT_TRUE(Get(a_).records.empty());
    // The events of the other adapter never reach this one's ring.
    ASSERT_EQ(HXEnableAeniSCSI(b_, 1000), 0u);
    Raise(kPortB, kNumberedCode, {7});
    EXPECT_TRUE(Get(a_).records.empty());
    EXPECT_EQ(Get(b_).Numbers(), (std::vector<std::uint32_t>{7}));
}

// A record whose event code is 0 counts as empty even when its parameters are set. Of the two
// raised here, only 0x8001 comes out.
TEST_F(EventsTest, EmptyDriverRecordsAreSkipped) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    Raise(kPortA, 0, {1});
    Raise(kPortA, 0x8001, {2});
    const Got got = Get(a_);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(+got.records[0].eventCode, 0x8001u);
}

TEST_F(EventsTest, SimulatedEventsComeFromLinkAndResets) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    nlohmann::json result;
    std::string error;
    ASSERT_TRUE(sim_->driver().DeviceControl(kPortA, "link", {{"up", false}}, result, error)) << error;
    // Four actions give three records, because a link that is already down produces no second
    // link-down event.
    ASSERT_TRUE(sim_->driver().DeviceControl(kPortA, "link", {{"up", false}}, result, error)) << error;  // no change
    ASSERT_TRUE(sim_->driver().DeviceControl(kPortA, "link", {{"up", true}}, result, error)) << error;
    HX_UINT8 none[4] = {};
    HX_UINT32 returned = 0;
    ASSERT_EQ(OSD_Ioctl(a_, INT_CC_HBA_RESET, 0, none, sizeof none, none, sizeof none, &returned, 0, 0), 0u);
    const Got got = Get(a_);
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(+got.records[0].eventCode, hxsim::fw::kEventLinkDown);
    EXPECT_EQ(+got.records[1].eventCode, hxsim::fw::kEventLinkUp);
    EXPECT_EQ(+got.records[2].eventCode, hxsim::fw::kEventAdapterReset);
    EXPECT_EQ(+got.records[2].eventParam[0], 1u);
}

TEST_F(EventsTest, ASmallBufferGetsTheBacklogInPiecesWithoutRepeats) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    RaiseNumbered(kPortA, 1, 10);
    Got got = Get(a_, 4);
    // This status reports a filled buffer, not a loss: 4 of 10 events were copied and the
    // instance's read position moved on by 4, so the caller just calls again.
    EXPECT_EQ(got.status, HX_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(got.Numbers(), Range(1, 4));
    RaiseNumbered(kPortA, 11, 2);  // later events are drained meanwhile and queue behind
    got = Get(a_, 4);
    EXPECT_EQ(got.Numbers(), Range(5, 4));
    got = Get(a_, 4);
    // Twelve events fit three reads of four. The third read leaves nothing behind but still
    // reports the full buffer, so a caller that loops on this status needs one more call, which
    // returns 0 with no records.
    EXPECT_EQ(got.status, HX_STATUS_BUFFER_TOO_SMALL);  // filled exactly
    EXPECT_EQ(got.Numbers(), Range(9, 4));
    got = Get(a_, 4);
    EXPECT_EQ(got.status, 0u);
    EXPECT_TRUE(got.records.empty());
}

// Being behind by exactly 256 events is the limit case. Both instances enable before the events
// are raised, so they start at the same position, and the second still finds event 1 in the ring
// after the first has drained everything.
TEST_F(EventsTest, ExactlyARingOfEventsBetweenReadsIsDeliveredWithoutOverrun) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    RaiseNumbered(kPortA, 1, 256);
    Got got = Get(a_);  // drains all 256 in one retrieval
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_EQ(got.Numbers(), Range(1, 256));
    got = Get(second);
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_EQ(got.Numbers(), Range(1, 256));
}

TEST_F(EventsTest, LapsByAnotherInstanceSetTheOverrunFlagAndGiveTheLastRing) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    for (std::uint32_t first = 1; first <= 400; first += 100) {
        RaiseNumbered(kPortA, first, 100);
        EXPECT_EQ(Get(a_).Numbers(), Range(first, 100));  // the first instance keeps up
    }
    Got got = Get(second);
    EXPECT_EQ(got.overrun, 1u);
    // After 400 events the ring of 256 holds 145 to 400, since 400 - 256 + 1 = 145. The second
    // instance had read none, so 1 to 144 are lost to it.
    EXPECT_EQ(got.Numbers(), Range(145, 256));  // the ring, oldest first
    got = Get(second);
    // The overrun is reported by the one read that noticed it. That read also moves the instance
    // to the current position, so the next one is clean and empty.
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_TRUE(got.records.empty());
    // Its own backlog past the ring, in one driver retrieval of 256 and more.
    RaiseNumbered(kPortA, 401, 300);
    EXPECT_EQ(Get(a_, 256).Numbers(), Range(401, 256));
    // 300 events exceed one driver retrieval of 256: the first call gets 401 to 656, and this one
    // the remaining 44, up to 700. The ring then holds 445 to 700, which is what the second
    // instance receives with its overrun flag.
    EXPECT_EQ(Get(a_, 256).Numbers(), Range(657, 44));
    got = Get(second);
    EXPECT_EQ(got.overrun, 1u);
    EXPECT_EQ(got.Numbers(), Range(445, 256));
}

TEST_F(EventsTest, OverrunWithAFullBufferGoesOnWhereItStopped) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    for (std::uint32_t first = 1; first <= 300; first += 100) {
        RaiseNumbered(kPortA, first, 100);
        Get(a_);
    }
    Got got = Get(second, 200);
    EXPECT_EQ(got.overrun, 1u);
    EXPECT_EQ(got.status, HX_STATUS_BUFFER_TOO_SMALL);
    // The ring holds 45 to 300 after 300 events. A buffer of 200 takes 45 to 244 and the next call
    // gets the other 56, from 245 on. The flag belongs to the first of the two calls, as nothing
    // more is lost between them.
    EXPECT_EQ(got.Numbers(), Range(45, 200));
    got = Get(second, 200);
    EXPECT_EQ(got.overrun, 0u);
    EXPECT_EQ(got.Numbers(), Range(245, 56));
}

TEST_F(EventsTest, ValidTimeHidesEarlierRecordsAlsoInAWholeRingWalk) {
    // A virtual clock makes the stamps exact. The three moments used below lie 5 ms apart within
    // the same second, so a comparison by whole seconds could not separate them.
    hxm_osd_use_virtual_clock(1, 1798000000000ull);
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    RaiseNumbered(kPortA, 1, 200);
    Get(a_);
    hxm_osd_advance_virtual_clock(5);
    // A null time stands for the current moment. The first batch was drained 5 ms before it and
    // the second is drained 5 ms after it.
    ASSERT_EQ(HXSetAENValidTime(second, nullptr), 0u);
    hxm_osd_advance_virtual_clock(5);
    RaiseNumbered(kPortA, 201, 100);
    Get(a_);
    const Got got = Get(second);
    EXPECT_EQ(got.overrun, 1u);
    // The ring holds 45 to 300, but 45 to 200 are older than the valid time and are left out. The
    // overrun flag is still set, as it depends on the positions and not on what passes the time
    // filter.
    EXPECT_EQ(got.Numbers(), Range(201, 100));

    HX_TIMESTAMP future{};
    // The time field counts seconds, while the virtual clock is set in milliseconds. With a limit
    // one hour ahead, newly drained events are hidden as well.
    future.time = 1798000000 + 3600;
    ASSERT_EQ(HXSetAENValidTime(a_, &future), 0u);
    RaiseNumbered(kPortA, 301, 3);
    EXPECT_TRUE(Get(a_).records.empty());
}

// Joining a port that already reports must not disturb it: no mask is sent, and the new instance
// begins behind events 1 to 3, which were drained before it came.
TEST_F(EventsTest, SecondInstanceLeavesTheMaskAndStartsAtTheCurrentPosition) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    RaiseNumbered(kPortA, 1, 3);
    Get(a_);
    sim_->ClearJournal();
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    EXPECT_TRUE(MasksSent(kPortA).empty());
    AreaView area(globalDevice[a_].mac_addr);
    EXPECT_EQ(globalDevice[second].aen.instanceId, 1);
    EXPECT_EQ(+area->instanceCount, 2u);
    EXPECT_EQ(+area->instance[1].interval, 1000);
    RaiseNumbered(kPortA, 4, 2);
    // This read drains the driver into the shared ring, and the read by the first instance then
    // finds the same two events there. Which instance drains makes no difference to the others.
    EXPECT_EQ(Get(second).Numbers(), Range(4, 2));
    EXPECT_EQ(Get(a_).Numbers(), Range(4, 2));
}

TEST_F(EventsTest, EleventhInstanceIsRefusedAndStaysAttachedUntilDisabled) {
    std::vector<HX_UINT32> handles = {a_};
    for (int i = 1; i < 11; ++i) handles.push_back(OpenAgain());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(HXEnableAeniSCSI(handles[i], 1000), 0u) << i;
    const HX_UINT32 eleventh = handles[10];
    EXPECT_EQ(HXEnableAeniSCSI(eleventh, 1000), HX_STATUS_MAX_INSTANCES);
    EXPECT_EQ(Get(eleventh).status, HX_STATUS_AEN_NOT_ENABLED);
    // The refused handle is in a state of its own: reading says not enabled, yet a second enable
    // says already enabled. It has to be disabled before it can try again.
    EXPECT_EQ(HXEnableAeniSCSI(eleventh, 1000), HX_STATUS_AEN_ALREADY_ENABLED);
    RaiseNumbered(kPortA, 1, 2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(handles[i]).Numbers(), Range(1, 2)) << i;
    sim_->ClearJournal();
    EXPECT_EQ(HXDisableAeniSCSI(eleventh, 0), 0u);
    EXPECT_TRUE(MasksSent(kPortA).empty());  // never the last instance
    // Its place is free once another leaves.
    ASSERT_EQ(HXDisableAeniSCSI(handles[3], 0), 0u);
    EXPECT_EQ(HXEnableAeniSCSI(eleventh, 1000), 0u);
    // The fourth handle held entry 3, so that is the one free place. Entry numbers are reused and
    // do not tell in which order instances came.
    EXPECT_EQ(globalDevice[eleventh].aen.instanceId, 3);
}

TEST_F(EventsTest, DisableByOneOfTwoLeavesReportingOnByTheLastSwitchesItOff) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(HXDisableAeniSCSI(a_, 0), 0u);
    EXPECT_TRUE(MasksSent(kPortA).empty());
    EXPECT_EQ(Get(a_).status, HX_STATUS_AEN_NOT_ENABLED);
    // After a disable, reading and disabling again give two different status codes, so callers
    // must not test for just one of them.
    EXPECT_EQ(HXDisableAeniSCSI(a_, 0), HX_STATUS_AEN_NOT_CURRENTLY_ENABLED);
    RaiseNumbered(kPortA, 1, 2);
    EXPECT_EQ(Get(second).Numbers(), Range(1, 2));
    EXPECT_EQ(HXDisableAeniSCSI(second, 0), 0u);
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u}));

    // The area lives on (named objects stay); the next enable starts afresh.
    sim_->ClearJournal();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    // With no instance left, the next enable counts as a first one again and repeats the whole
    // reset, mask 0 and then all ones. Events 1 and 2 are not delivered a second time.
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u, 0xFFFFFFFFu}));
    RaiseNumbered(kPortA, 3, 1);
    EXPECT_EQ(Get(a_).Numbers(), Range(3, 1));
}

// A disable with a nonzero second argument sends mask 0 although another instance is still
// attached. The driver then stops queuing, so the other instance reads without an error but gets
// nothing.
TEST_F(EventsTest, ForcedDisableSwitchesReportingOffForEveryInstance) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(HXDisableAeniSCSI(a_, 1), 0u);
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u}));
    RaiseNumbered(kPortA, 1, 2);
    EXPECT_TRUE(Get(second).records.empty());
}

TEST_F(EventsTest, GoneInstancesAreDroppedAndComeBackOnTheirNextRetrieval) {
    hxm_osd_use_virtual_clock(1, 1798000000000ull);
    const HX_UINT32 second = OpenAgain();
    const HX_UINT32 third = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 500), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 500), 0u);
    AreaView area(globalDevice[a_].mac_addr);
    // Retrieving every 500 ms keeps an instance, whatever the whole second.
    for (int i = 0; i < 6; ++i) {
        hxm_osd_advance_virtual_clock(500);
        Get(a_);
        Get(second);
    }
    // Six steps of 500 ms make three seconds, but both instances read at each step. The clean-up
    // done by this enable therefore keeps them, and the count becomes 3.
    ASSERT_EQ(HXEnableAeniSCSI(third, 500), 0u);
    EXPECT_EQ(+area->instanceCount, 3u);
    // The second stops retrieving: three seconds later the third's clean-up
    // drops it, and the third takes its place ...
    hxm_osd_advance_virtual_clock(2000);
    Get(a_);
    ASSERT_EQ(HXDisableAeniSCSI(third, 0), 0u);
    hxm_osd_advance_virtual_clock(1500);
    Get(a_);
    // The second instance last read 3500 ms ago, while the first read just now. This enable finds
    // entry 1 abandoned and takes it, being the lowest free one.
    ASSERT_EQ(HXEnableAeniSCSI(third, 500), 0u);
    EXPECT_EQ(globalDevice[third].aen.instanceId, 1);
    EXPECT_EQ(+area->instanceCount, 2u);
    // ... which the second never shares: it takes a free entry again.
    RaiseNumbered(kPortA, 1, 2);
    // The handle of the second instance still remembers entry 1, which now belongs to the third.
    // The read notices this, takes entry 2 and goes on from the handle's own read position, so
    // both events arrive.
    const Got got = Get(second);
    EXPECT_EQ(got.Numbers(), Range(1, 2));
    EXPECT_EQ(globalDevice[second].aen.instanceId, 2);
    EXPECT_EQ(+area->instanceCount, 3u);
    // Two live instances remain after the third leaves: no mask change.
    sim_->ClearJournal();
    ASSERT_EQ(HXDisableAeniSCSI(third, 0), 0u);
    EXPECT_TRUE(MasksSent(kPortA).empty());
    RaiseNumbered(kPortA, 3, 1);
    EXPECT_EQ(Get(second).Numbers(), Range(3, 1));
}

TEST_F(EventsTest, AClockSetBackFreesEntriesSeenAheadAndTheirInstancesLoseNothing) {
    hxm_osd_use_virtual_clock(1, 1798000000000ull);
    const HX_UINT32 second = OpenAgain();
    const HX_UINT32 third = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    RaiseNumbered(kPortA, 1, 3);
    EXPECT_EQ(Get(a_).Numbers(), Range(1, 3));
    // The clock is set back an hour: both entries look seen far ahead. A new
    // instance's enable frees them (they would hold their entries for an
    // hour) but does not start the area afresh under them ...
    hxm_osd_use_virtual_clock(1, 1798000000000ull - 3600000);
    sim_->ClearJournal();
    ASSERT_EQ(HXEnableAeniSCSI(third, 1000), 0u);
    EXPECT_TRUE(MasksSent(kPortA).empty());
    // Entry 0 was the first instance's until the clean-up freed it. Its old owner has to move to
    // another entry and must not write to this one.
    EXPECT_EQ(globalDevice[third].aen.instanceId, 0);
    AreaView area(globalDevice[a_].mac_addr);
    EXPECT_EQ(+area->instanceCount, 1u);
    // ... and the two take free entries again on their next retrieval, each
    // with every event since its own last read, once.
    RaiseNumbered(kPortA, 4, 2);
    EXPECT_EQ(Get(a_).Numbers(), Range(4, 2));
    const Got got = Get(second);
    EXPECT_EQ(got.overrun, 0u);
    // This instance had read nothing before it was dropped, so it gets 1 to 5, while the first,
    // which had read up to 3, gets 4 and 5. The third joined after event 3 was drained and also
    // gets 4 and 5.
    EXPECT_EQ(got.Numbers(), Range(1, 5));
    EXPECT_EQ(Get(third).Numbers(), Range(4, 2));
    EXPECT_EQ(+area->instanceCount, 3u);
}

TEST_F(EventsTest, AnInstanceDroppedWhileTheLastOneLeftSwitchesReportingOnAgain) {
    hxm_osd_use_virtual_clock(1, 1798000000000ull);
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    hxm_osd_advance_virtual_clock(4000);
    Get(a_);
    sim_->ClearJournal();
    ASSERT_EQ(HXDisableAeniSCSI(a_, 0), 0u);  // the second looks gone: a_ is the last
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u}));
    sim_->ClearJournal();
    EXPECT_TRUE(Get(second).records.empty());
    // A returning instance that finds reporting off sends the all-ones mask alone, without the
    // leading 0 of a first enable. Events raised from then on reach it.
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0xFFFFFFFFu}));
    RaiseNumbered(kPortA, 1, 1);
    EXPECT_EQ(Get(second).Numbers(), Range(1, 1));
}

// The fault answers one retrieval with status 2 in the driver's place, so the three events stay
// queued in the driver. The caller sees a busy device, and repeating the call delivers them.
TEST_F(EventsTest, DriverRetrievalFailureLosesNothing) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    RaiseNumbered(kPortA, 1, 3);
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = EXT_CC_GET_AEN;
    rule.status = 2;
    sim_->AddFault(rule);
    EXPECT_EQ(Get(a_).status, HX_STATUS_DEVICE_BUSY);
    EXPECT_EQ(Get(a_).Numbers(), Range(1, 3));
}

TEST_F(EventsTest, DriverAnswersOfOddLengthsAreCutToWholeRecords) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    // These 81 bytes hold two whole records of 32 and 17 bytes of a third. The third has its event
    // code in place, so taking it by mistake would show up as an extra record.
    std::vector<std::uint8_t> data(32 * 2 + 17, 0);
    StoreLe32(data.data(), 0, 0x8101);
    StoreLe32(data.data(), 32, 0x8102);
    StoreLe32(data.data(), 64, 0x8103);  // in the part short of a whole record
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.command = EXT_CC_GET_AEN;
    rule.status = 0;
    rule.data = data;
    sim_->AddFault(rule);
    Got got = Get(a_);
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(+got.records[1].eventCode, 0x8102u);
    // A length beyond the buffer counts only the buffer's records.
    rule.respLen = 100000;
    sim_->AddFault(rule);
    got = Get(a_);
    // The stated length is limited to the 256 records the buffer can hold. The third now counts as
    // whole, and those behind it have code 0 and are skipped, which leaves three.
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(+got.records[2].eventCode, 0x8103u);
}

TEST_F(EventsTest, DamagedIndexesInTheAreaAreNeverUsedAsThey) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    {
        AreaView area(globalDevice[a_].mac_addr);
        // Each value written here would lead outside the ring or the entry table if it were used
        // directly. The view is closed at the end of the block, before the library works on the
        // area.
        area->writeIndex = 0x7FFF0005;
        area->instanceCount = 0xFFFFFFFF;
        area->instance[5].instanceId = 0x12345678;
        area->instance[6].instanceId = 6;  // another version's entry, just seen
        area->instance[6].lastSeen = events::Now();
        area->instance[6].interval = 1000;
    }
    RaiseNumbered(kPortA, 1, 3);
    Got got = Get(a_);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.Numbers(), Range(1, 3));
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    EXPECT_EQ(globalDevice[second].aen.instanceId, 1);
    AreaView area(globalDevice[a_].mac_addr);
    // The count is worked out again from the entries, so the stored 0xFFFFFFFF has no effect.
    // Entry 5 has an id that does not match its place and is freed, while entry 6 matches and was
    // seen recently, so it is kept.
    EXPECT_EQ(+area->instanceCount, 3u);  // a_, second and the other version's
    EXPECT_EQ(+area->instance[5].instanceId, events::kFreeEntry);
}

TEST_F(EventsTest, AnAreaOfAnotherPortIsNeverUsed) {
    {
        AreaView area(globalDevice[a_].mac_addr);
        // A matching version leaves the address as the one thing wrong with the area. The enable
        // fails before any request goes to the driver, and the handle keeps no pointer to the
        // area.
        area->version = 1;
        std::memcpy(area->macAddress, globalDevice[b_].mac_addr, 6);
    }
    EXPECT_EQ(HXEnableAeniSCSI(a_, 1000), HX_STATUS_SHMEM_CREATE_FAILED);
    EXPECT_TRUE(AenRequests().empty());
    EXPECT_EQ(globalDevice[a_].aen.area, nullptr);
}

TEST_F(EventsTest, AnAreaOfAnotherLayoutPostsTheBroadcastOnceAndRetrievalStaysRefused) {
    const HX_UINT32 second = OpenAgain();
    // This instance attaches while the layout still matches, so there is someone to receive the
    // broadcast that the failed enable leaves in the area.
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    AreaView area(globalDevice[a_].mac_addr);
    area->version = 2;
    EXPECT_EQ(HXEnableAeniSCSI(a_, 1000), HX_STATUS_SHMEM_INCOMPATIBLE);
    EXPECT_EQ(+area->broadcastPending, 1u);
    EXPECT_EQ(+area->broadcast.eventCode, HX_AEN_CODE_VERSION_CONFLICT);
    EXPECT_EQ(+area->broadcast.eventParam[0], 1u);
    EXPECT_EQ(+area->broadcast.eventParam[1], 0x60320u);
    area->version = 1;  // the other library has gone
    Got got = Get(second);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(+got.records[0].eventCode, HX_AEN_CODE_VERSION_CONFLICT);
    EXPECT_TRUE(Get(second).records.empty());
    EXPECT_EQ(+area->broadcastPending, 0u);
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    got = Get(a_);
    // The earlier conflict sticks to the handle: enabling succeeds once the version is back, but
    // retrieval goes on returning the incompatible status.
    EXPECT_EQ(got.status, HX_STATUS_SHMEM_INCOMPATIBLE);
}

TEST_F(EventsTest, BadArgumentsAndHandlesGetAClearStatus) {
    HX_AEN_RECORD records[4];
    HX_UINT32 count = 7;
    HX_UINT32 overrun = 7;
    // The handle is valid but not enabled, so these four results also show the order of the
    // checks: bad arguments are reported before the missing enable.
    EXPECT_EQ(HXGetAeniSCSI(a_, records, 4, &count, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetAeniSCSI(a_, records, 4, nullptr, &overrun), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetAeniSCSI(a_, nullptr, 4, &count, &overrun), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetAeniSCSI(a_, records, 0, &count, &overrun), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetAeniSCSI(a_, records, 4, &count, &overrun), HX_STATUS_AEN_NOT_ENABLED);
    EXPECT_EQ(HXSetAENValidTime(a_, nullptr), HX_STATUS_AEN_NOT_ENABLED);
    for (HX_UINT32 bad : {0u, 77u, 128u, 129u, 130u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HXEnableAeniSCSI(bad, 1000), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXGetAeniSCSI(bad, records, 4, &count, &overrun), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXDisableAeniSCSI(bad, 0), HX_STATUS_INVALID_HANDLE) << bad;
        EXPECT_EQ(HXSetAENValidTime(bad, nullptr), HX_STATUS_INVALID_HANDLE) << bad;
    }
    EXPECT_TRUE(AenRequests().empty());
}

TEST_F(EventsTest, SupportSwitchedOffMakesEveryOperationANoOp) {
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    RaiseNumbered(kPortA, 1, 2);
    EXPECT_EQ(HXDisableAENSupport(1), 0u);
    sim_->ClearJournal();
    HX_AEN_RECORD records[4];
    HX_UINT32 count = 7;
    HX_UINT32 overrun = 7;
    EXPECT_EQ(HXGetAeniSCSI(a_, records, 4, &count, &overrun), 0u);
    // With support off, the call returns 0 without writing its outputs, so the 7s put there
    // beforehand remain. A caller has to set count and overrun itself before it relies on them.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(overrun, 7u);
    EXPECT_EQ(HXDisableAeniSCSI(a_, 1), 0u);
    EXPECT_EQ(HXEnableAeniSCSI(b_, 1000), 0u);
    EXPECT_TRUE(AenRequests().empty());
    EXPECT_EQ(HXDisableAENSupport(0), 0u);
    // Switching support off does not detach an instance. The disable in between did nothing
    // either, so the events raised before the switch are still delivered.
    EXPECT_EQ(Get(a_).Numbers(), Range(1, 2));
    // On VMware the switch stays on whatever is asked.
    HXSetIsVMwareOS(1);
    EXPECT_EQ(HXDisableAENSupport(0), 0u);
    EXPECT_EQ(events::aenSupportDisabled.load(), 1u);
    // The platform setting belongs to the process and not to a handle, so it is put back for the
    // tests that follow.
    HXSetIsVMwareOS(0);
}

// Closing does the work of a disable: the entry is released and the handle's area pointer cleared.
// Closing the last instance also sends mask 0, so a program that never disables does not leave
// reporting on.
TEST_F(EventsTest, ClosingTheHandleDetachesItsInstance) {
    const HX_UINT32 second = OpenAgain();
    ASSERT_EQ(HXEnableAeniSCSI(a_, 1000), 0u);
    ASSERT_EQ(HXEnableAeniSCSI(second, 1000), 0u);
    ASSERT_EQ(HXCloseDeviceiSCSI(second), 0u);
    AreaView area(globalDevice[a_].mac_addr);
    EXPECT_EQ(+area->instanceCount, 1u);
    EXPECT_EQ(globalDevice[second].aen.area, nullptr);
    sim_->ClearJournal();
    ASSERT_EQ(HXCloseDeviceiSCSI(a_), 0u);
    EXPECT_EQ(MasksSent(kPortA), (std::vector<std::uint32_t>{0u}));
}

}  // namespace
}  // namespace hxm::eventstest
