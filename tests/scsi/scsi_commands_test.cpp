// The commands the library builds and what it makes of the answers, with the
// adapter's answers shaped by driver rules (no target needed): allocation
// lengths, refused arguments, the capacity arithmetic, CHECK CONDITION and
// the exact trace dump of the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "scsi/scsi_capacity.h"
#include "scsi/scsi_lun_scan.h"
#include "scsi/scsi_record.h"
#include "scsi_fixture.h"
#include "support/trace_capture.h"

namespace hxm::scsitest {
namespace {

// Bus 0, target 7, LUN 2. The simulator's rules supply the answers, so no such device has to be
// attached.
const HX_SCSI_ADDRESS kAddress{0, 7, 2};

// The allocation length in CDB byte 4 is capped at 36, while the record still makes room for the
// caller's full length: a length of 200 asks for 36 bytes but has a capacity of kRecordSize + 200.
TEST(ScsiCommands, InquiryAsksForAtMost36Bytes) {
    ScsiPort port;
    struct Case {
        HX_UINT32 length;
        std::uint8_t allocation;
    };
    for (const Case c : {Case{200, 36}, Case{36, 36}, Case{20, 20}}) {
        SCOPED_TRACE(c.length);
        // The port is shared by the three cases, so the journal is emptied for Commands() to hold
        // just this pass's INQUIRY.
        port.sim().ClearJournal();
        port.sim().AddFault(AnswerCommand(0x12, {0x00, 0x00, 0x05}));
        // The filler shows up untouched bytes: the target answers three bytes, and everything
        // after them must have been overwritten with zero.
        std::vector<HX_UINT8> response(c.length, 0xEE);
        ASSERT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), &kAddress, response.data(), c.length, nullptr, 0), 0u);
        const auto sent = port.Commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdbLength, 6);
        EXPECT_EQ(sent[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, c.allocation, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(sent[0].target, 7);
        EXPECT_EQ(sent[0].lun, 2);
        EXPECT_EQ(sent[0].direction, 1);
        // For a read, the request length covers the record alone and the response area counts only
        // towards the capacity. A write adds its data to the request length, as
        // DataOutGoesWithDirectionTwo checks.
        EXPECT_EQ(sent[0].reqLen, kRecordSize);
        EXPECT_EQ(sent[0].capacity, kRecordSize + c.length);
        // What the target did not fill reads as zero.
        EXPECT_EQ(response[2], 0x05);
        EXPECT_TRUE(std::all_of(response.begin() + 3, response.end(), [](HX_UINT8 b) { return b == 0; }));
    }
}

// The length 0x1234 has two different bytes, so a swapped order would show. REPORT LUNS carries it
// in bytes 6 to 9, giving 0x12 and 0x34 at 8 and 9; READ CAPACITY(16) carries its 32 in bytes 10
// to 13.
TEST(ScsiCommands, ReportLunsAndReadCapacity16CarryTheirLengthsBigEndian) {
    ScsiPort port;
    // Empty answers are enough, as only the commands sent are looked at.
    port.sim().AddFault(AnswerCommand(0xA0, {}));
    port.sim().AddFault(AnswerCommand(0x9E, {}));
    std::vector<HX_UINT8> buffer(0x1234);
    ASSERT_EQ(HXSendScsiReportLunsCmdiSCSI(port.handle(), &kAddress, buffer.data(), 0x1234, nullptr, 0), 0u);
    ASSERT_EQ(hxm::vnutil_SendScsiReadCapacity16(port.handle(), &kAddress, buffer.data(), 32, nullptr, 0), 0u);
    const auto sent = port.Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdbLength, 12);
    EXPECT_EQ(sent[0].cdb, (std::vector<std::uint8_t>{0xA0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1].cdbLength, 16);
    EXPECT_EQ(sent[1].cdb, (std::vector<std::uint8_t>{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}));
}

TEST(ScsiCommands, BadArgumentsAreRefusedWithNothingSent) {
    ScsiPort port;
    // One byte longer than the longest CDB accepted, so the 17-byte case has a real buffer behind
    // it.
    const HX_UINT8 cdb[17] = {0x00};
    HX_UINT8 response[8];
    struct Case {
        const char* name;
        const HX_SCSI_ADDRESS* address;
        const HX_UINT8* cdb;
        HX_UINT32 cdbLength;
        HX_UINT32 responseLength;
        HX_UINT32 handle;
        HX_UINT32 want;
    };
    // Each row spoils one argument of an otherwise valid call. In the wrapping case, 0xFFFFFFF0
    // plus a record of 16 bytes or more passes 2^32, so a 32-bit sum would come out small and slip
    // under a limit checked after the addition.
    const Case cases[] = {
        {"null address", nullptr, cdb, 6, 8, port.handle(), HX_STATUS_INVALID_PARAMETER},
        {"null cdb", &kAddress, nullptr, 6, 8, port.handle(), HX_STATUS_INVALID_PARAMETER},
        {"17-byte cdb", &kAddress, cdb, 17, 8, port.handle(), HX_STATUS_INVALID_PARAMETER},
        {"response beyond the driver's area", &kAddress, cdb, 6, HX_SCSI_MAX_DATA_LENGTH + 1, port.handle(),
         HX_STATUS_INVALID_PARAMETER},
        {"length that wraps the record", &kAddress, cdb, 6, 0xFFFFFFF0u, port.handle(), HX_STATUS_INVALID_PARAMETER},
        {"handle not open", &kAddress, cdb, 6, 8, 77, HX_STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The response buffer holds 8 bytes whatever length a case claims, so the refusal has to
        // come before anything is written to it.
        EXPECT_EQ(HXSendScsiPassThruiSCSI(c.handle, c.address, c.cdb, c.cdbLength, nullptr, 0, response, c.responseLength,
                                          nullptr, 0),
                  c.want);
    }
    // The wrappers with a null address, REPORT LUNS included (no scan).
    EXPECT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), nullptr, response, 8, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSendScsiReportLunsCmdiSCSI(port.handle(), nullptr, response, 8, nullptr, 0), HX_STATUS_INVALID_PARAMETER);
    HX_READ_CAPACITY_MB mb;
    EXPECT_EQ(HXSendReadMBCapacity(port.handle(), nullptr, &mb), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXSendReadMBCapacity(port.handle(), &kAddress, nullptr), HX_STATUS_INVALID_PARAMETER);
    // The journal is not cleared anywhere in this test, so this covers every call above.
    EXPECT_TRUE(port.sim().Journal().empty()) << "nothing reaches the adapter";
}

// The sense is cut to the caller's 4 bytes: 0x70 for the fixed format, then the sense key 0x05 in
// byte 2. The response keeps its 0xAA filler, since a failed command must not touch it.
TEST(ScsiCommands, CheckConditionCopiesTheSenseOnly) {
    ScsiPort port;
    port.sim().AddFault(RefuseCommand(0x28, 0x05));
    const HX_UINT8 cdb[10] = {0x28};
    std::array<HX_UINT8, 16> response;
    response.fill(0xAA);
    std::array<HX_UINT8, 4> shortSense{};
    ASSERT_EQ(HXSendScsiPassThruiSCSI(port.handle(), &kAddress, cdb, 10, nullptr, 0, response.data(), 16,
                                      shortSense.data(), 4),
              HX_STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(shortSense, (std::array<HX_UINT8, 4>{0x70, 0, 0x05, 0}));
    EXPECT_TRUE(std::all_of(response.begin(), response.end(), [](HX_UINT8 b) { return b == 0xAA; }));
}

TEST(ScsiCommands, ScsiStatusesMapToTheirCodes) {
    struct Case {
        std::uint32_t scsi;
        HX_UINT32 want;
    };
    // The value 0x30 has no code of its own and comes back as the general driver error.
    for (const Case c : {Case{0x08, HX_STATUS_SCSI_BUSY}, Case{0x18, HX_STATUS_SCSI_RESERVATION_CONFLICT},
                         Case{0x28, HX_STATUS_SCSI_QUEUE_FULL}, Case{0x30, HX_STATUS_DRIVER_UNKNOWN_ERROR}}) {
        SCOPED_TRACE(c.scsi);
        // A new port for each case, so no rule is left over from the one before.
        ScsiPort port;
        // The rule carries data along with the failing status, so the check below proves that the
        // library held the data back and not that there was none.
        auto rule = AnswerCommand(0x00, {1, 2, 3});
        rule.status = 15;
        rule.detailStatus = c.scsi;
        port.sim().AddFault(rule);
        const HX_UINT8 cdb[6] = {0x00};
        std::array<HX_UINT8, 3> response{};
        EXPECT_EQ(HXSendScsiPassThruiSCSI(port.handle(), &kAddress, cdb, 6, nullptr, 0, response.data(), 3, nullptr, 0),
                  c.want);
        EXPECT_EQ(response, (std::array<HX_UINT8, 3>{})) << "nothing is copied on a failure";
    }
}

TEST(ScsiCommands, DataOutGoesWithDirectionTwo) {
    ScsiPort port;
    port.sim().AddFault(AnswerCommand(0x2A, {}));
    const HX_UINT8 cdb[10] = {0x2A};
    const HX_UINT8 data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(HXSendScsiPassThruiSCSI(port.handle(), &kAddress, cdb, 10, data, 5, nullptr, 0, nullptr, 0), 0u);
    const auto sent = port.Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, 2);
    // The data travels behind the record in the request, so its 5 bytes count in the request
    // length.
    EXPECT_EQ(sent[0].reqLen, kRecordSize + 5);
    EXPECT_EQ(sent[0].dataOut, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

// READ CAPACITY(10) answer: last block address, then block length, both big-endian. The address is
// that of the last block, so the number of blocks is one more.
std::vector<std::uint8_t> Rc10(std::uint32_t lastLba, std::uint32_t blockLength) {
    std::vector<std::uint8_t> b(8);
    StoreBe32(b.data(), 0, lastLba);
    StoreBe32(b.data(), 4, blockLength);
    return b;
}
// READ CAPACITY(16) answer: the 64-bit last address goes in as two big-endian halves, high half
// first, followed by the block length. The remaining 20 bytes stay zero.
std::vector<std::uint8_t> Rc16(std::uint64_t lastLba, std::uint32_t blockLength) {
    std::vector<std::uint8_t> b(32);
    StoreBe32(b.data(), 0, static_cast<std::uint32_t>(lastLba >> 32));
    StoreBe32(b.data(), 4, static_cast<std::uint32_t>(lastLba));
    StoreBe32(b.data(), 8, blockLength);
    return b;
}

TEST(ScsiCapacity, MebibytesFromTheTargetsAnswers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rc10;
        std::vector<std::uint8_t> rc16;  // empty: not asked
        std::uint64_t lastLba, blockLength;
        std::uint32_t mb;
    };
    // The size is (last address + 1) * block length / 2^20, rounded down and capped at 0xFFFFFFFF.
    // So 0x3FFFFF gives 2^22 blocks of 512, or 2^31 bytes: 2048. With 2^40 blocks it is 2^49
    // bytes, or 2^29 = 536870912. For the last address 2^64-1, adding one in 64 bits would wrap to
    // zero blocks, yet the cap is expected.
    const Case cases[] = {
        {"4M blocks of 512", Rc10(0x003FFFFF, 512), {}, 0x003FFFFF, 512, 2048},
        {"below one mebibyte", Rc10(0, 512), {}, 0, 512, 0},
        {"10-byte size beyond 32 bits", Rc10(0xFFFFFFFE, 0x100000), {}, 0xFFFFFFFE, 0x100000, 0xFFFFFFFF},
        {"2^40 blocks through the 16-byte command", Rc10(0xFFFFFFFF, 512), Rc16((1ull << 40) - 1, 512), (1ull << 40) - 1,
         512, 536870912},
        {"small 16-byte answer", Rc10(0xFFFFFFFF, 512), Rc16(0x1FFFF, 512), 0x1FFFF, 512, 64},
        {"16-byte size beyond 32 bits", Rc10(0xFFFFFFFF, 512), Rc16(1ull << 50, 4096), 1ull << 50, 4096, 0xFFFFFFFF},
        {"last address 2^64-1", Rc10(0xFFFFFFFF, 512), Rc16(~0ull, 512), ~0ull, 512, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScsiPort port;
        port.sim().AddFault(AnswerCommand(0x25, c.rc10));
        // An address of 0xFFFFFFFF in the 10-byte answer means the disk is too large for it, and
        // that is what makes the library ask with the 16-byte command. The smaller 0xFFFFFFFE
        // still counts as a real address.
        if (!c.rc16.empty()) port.sim().AddFault(AnswerCommand(0x9E, c.rc16));
        HX_READ_CAPACITY_MB mb;
        // The filler makes sure that the fields checked below were written by the call.
        std::memset(&mb, 0xEE, sizeof mb);
        ASSERT_EQ(HXSendReadMBCapacity(port.handle(), &kAddress, &mb), 0u);
        EXPECT_EQ(mb.LastLBA, c.lastLba);
        EXPECT_EQ(mb.BlockLength, c.blockLength);
        EXPECT_EQ(mb.CapacityMB, c.mb);
        // The count shows that the second command is sent only when the first answer calls for it.
        EXPECT_EQ(port.Commands().size(), c.rc16.empty() ? 1u : 2u);
    }
}

TEST(ScsiCapacity, ArithmeticEdges) {
    EXPECT_EQ(CapacityMbFrom10(0xFFFFFFFF, 0xFFFFFFFF), kCapacityMbTooLarge);
    // 2048 blocks of 512 bytes are exactly one mebibyte.
    EXPECT_EQ(CapacityMbFrom10(2047, 512), 1u);
    // One block short of 2^24: 2^33 - 512 bytes round down to 8191, not 8192.
    EXPECT_EQ(CapacityMbCountFrom16((1ull << 24) - 2, 512), ((1ull << 24) - 1) * 512 >> 20);
    EXPECT_EQ(CapacityMbCountFrom16(~0ull - 1, 0xFFFFFFFF), ~0ull) << "the product does not fit 64 bits";
    // One block of length zero, so the size is zero.
    EXPECT_EQ(CapacityMbCountFrom16(0, 0), 0u);
}

// Both attempts are refused, and the call then returns the target's error and not a capacity. The
// structure must read zero instead of the 0xEE filler, so a caller who ignores the result finds no
// stale size.
TEST(ScsiCapacity, ReadCapacityIsTriedTwiceThenFails) {
    ScsiPort port;
    port.sim().AddFault(RefuseCommand(0x25, 0x02, 2));
    test::TraceCapture trace;
    HX_READ_CAPACITY_MB mb;
    std::memset(&mb, 0xEE, sizeof mb);
    EXPECT_EQ(HXSendReadMBCapacity(port.handle(), &kAddress, &mb), HX_STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(port.Commands().size(), 2u);
    EXPECT_EQ(mb.LastLBA, 0u);
    EXPECT_EQ(mb.CapacityMB, 0u);
    const auto lines = trace.Lines();
    // The code in this line is the sense key of the refusal, 0x02.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HXSendReadMBCapacity: ReadCapacity Failed, Sense Code 2\n"), lines.end());
    EXPECT_EQ(lines.back(), "Exit: HXSendReadMBCapacity, rc = 0x20000040\n");
}

// Sense key 0x06 is UNIT ATTENTION. Only one command in the journal means the library did not fall
// back to probing the LUNs with INQUIRY, and the caller still gets the sense.
TEST(ScsiReportLuns, SenseKeyOtherThanIllegalRequestEndsWithoutScan) {
    ScsiPort port;
    port.sim().AddFault(RefuseCommand(0xA0, 0x06));
    std::array<HX_UINT8, 64> response{};
    std::array<HX_UINT8, 32> sense{};
    EXPECT_EQ(HXSendScsiReportLunsCmdiSCSI(port.handle(), &kAddress, response.data(), 64, sense.data(), 32),
              HX_STATUS_SCSI_CHECK_CONDITION);
    EXPECT_EQ(sense[2], 0x06);
    EXPECT_EQ(port.Commands().size(), 1u) << "no INQUIRY scan";
}

TEST(ScsiReportLuns, ScanReadsTheSenseKeyOfEitherFormat) {
    // Fixed format (0x70) keeps the sense key in byte 2, descriptor format (0x72) in byte 1.
    // Reading byte 2 of the second buffer would give 0x24.
    const std::uint8_t fixed[] = {0x70, 0, 0x05};
    const std::uint8_t descriptor[] = {0x72, 0x05, 0x24};
    EXPECT_EQ(SenseKeyOfAnyFormat(fixed), 0x05);
    EXPECT_EQ(SenseKeyOfAnyFormat(descriptor), 0x05);
    // In INQUIRY byte 0 the top three bits are the peripheral qualifier and the low five the
    // device type. So 0x00 is a connected disk, 0x20 a disk type with nothing connected, and 0x7F
    // a LUN the target does not support.
    const std::uint8_t disk[] = {0x00, 0x00};
    const std::uint8_t notConnected[] = {0x20, 0x00};
    // Differs from notConnected in byte 1 alone, and that is enough for the LUN to be shown.
    const std::uint8_t notConnectedButNamed[] = {0x20, 0x01};
    const std::uint8_t none[] = {0x7F, 0x00};
    EXPECT_TRUE(InquiryShowsLun(disk));
    EXPECT_FALSE(InquiryShowsLun(notConnected));
    EXPECT_TRUE(InquiryShowsLun(notConnectedButNamed));
    EXPECT_FALSE(InquiryShowsLun(none));
}

TEST(ScsiTrace, RecordDumpBeforeAndAfterTheCall) {
    ScsiPort port;
    // Twelve bytes make one full dump line of eight and a short one of four, so both shapes are
    // checked.
    port.sim().AddFault(AnswerCommand(0x12, {0x00, 0x80, 0x05, 0x02, 0x1F, 0, 0, 0, 'V', 'E', 'N', 'D'}));
    test::TraceCapture trace;
    std::array<HX_UINT8, 12> response{};
    ASSERT_EQ(HXSendScsiInquiryCmdiSCSI(port.handle(), &kAddress, response.data(), 12, nullptr, 0), 0u);
    const auto lines = trace.Lines();
    auto at = std::find(lines.begin(), lines.end(), "SCSI PassThru Data - Before SCSI Call \n");
    ASSERT_NE(at, lines.end());
    // The CDB is dumped as its whole 16-byte field although only 6 bytes are in use. Byte 4 reads
    // 0c, the 12 bytes asked for.
    const std::vector<std::string> before = {
        "SCSI PassThru Data - Before SCSI Call \n",
        "Before SCSI Call Bus=0, Target=7, LUN=2, Direction=1 (in=1,out=2), CDBLength=6\n",
        "OSD_HXSendScsiPassThruiSCSI-ILDAPI Input CDB Data: \n",
        "Byte 0: 12 00 00 00 0c 00 00 00\n",
        "Byte 8: 00 00 00 00 00 00 00 00\n",
        "Before SCSI Call  Sense Data:\n",
        "00- 00 00 00 00 00 00 00 00\n",
    };
    ASSERT_GE(lines.end() - at, static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(before.size())), before);
    EXPECT_EQ(*(at + 13), "56- 00 00 00 00 00 00 00 00\n");
    EXPECT_EQ(*(at + 14), "The Request and Response Buffer Sizes are Both Zero\n");
    auto after = std::find(lines.begin(), lines.end(),
                           "This is the SCSI Response Buffer After SCSI PassThru Call (size=12:12):\n");
    ASSERT_NE(after, lines.end());
    EXPECT_EQ(*(after + 1), "00- 00 80 05 02 1f 00 00 00\n");
    // The short last line is not padded: these are the four letters VEND.
    EXPECT_EQ(*(after + 2), "08- 56 45 4e 44\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HXSendScsiPassThru() returned 0x0\n"), lines.end());
}

}  // namespace
}  // namespace hxm::scsitest
