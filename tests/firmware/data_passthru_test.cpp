// Data passthru against a simulated adapter: the offset rule of every data
// type, the choice of record form, the limits, and the records as sent.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/data_passthru.h"
#include "firmware/fw_test_port.h"
#include "support/trace_capture.h"

namespace hxm::fwtest {
namespace {

// Sends reads and writes through GetDataPassthru, SetDataPassthru and the two record senders below
// them to a simulated adapter, then compares the journalled request, the trace lines and the
// caller's buffer with expected values. Case tables drive the parameterized tests: two for the
// offset word of the data types, one for requests refused before sending, one for the record
// forms. The remaining tests cover reply copying, trace texts and bad arguments. A TraceCapture
// has to be alive before the call whose lines it gathers, and the journal is read after the call.
constexpr HX_UINT32 kGen1 = HX_MODEL_6110;
// The chip model selects the record form: kGen1 gets the legacy record unless the caller forces
// the wide one, while kGen2 gets the wide one without asking.
constexpr HX_UINT32 kGen2 = HX_MODEL_6B42;

// Compares whole lines, so an expected text has to include its newline.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

struct OffsetCase {
    // The data type sits in the top byte; the low 24 bits may already carry an offset, as in
    // HX_DATA_SYS_INFO | 0x40.
    HX_UINT32 typeOffset;
    // Depending on the type this is a byte address, an entry number to be scaled, or ignored.
    HX_UINT32 index;
    HX_UINT32 options;
    HX_UINT32 sentOffset;
    // Can differ from options: a get clears the absolute flags of the CHAP and DDB types, and
    // whatever was passed for raw flash.
    HX_UINT32 sentOptions;
    const char* trace;  // nullptr: the type writes no line of its own
};

// GoogleTest finds this by name and uses it to show the parameter of a failing case instead of its
// raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << std::hex << "type/offset 0x" << c.typeOffset << " index 0x" << c.index; }

class GetOffsetRule : public ::testing::TestWithParam<OffsetCase> {};

// ROM, image, bootcode and flash types add the index as a byte address. CHAP entries are 364 bytes
// apart (index 2 gives 728) and DDB entries 512 (index 3 gives 0x600), unless an absolute option
// makes the index a byte offset: 728 with 0x50000000 sends the same word as entry 2. The other
// types drop the index and keep only the offset in the type word. At the upper limit, DDB 32767
// gives 0xFFFE00 and CHAP 46091 gives 0xFFFFA4, both below 0x1000000.
const OffsetCase kGetCases[] = {
    {HX_DATA_ROM, 0x1234, 5, 0x00001234, 5, "GetDataPassthru: ROM\n"},
    {HX_DATA_FW_IMAGE2, 0x10, 0, 0x01000010, 0, "GetDataPassthru: FW Image2\n"},
    {HX_DATA_SYS_INFO, 7, 0, 0x02000000, 0, "GetDataPassthru: Sys Info\n"},
    {HX_DATA_SYS_INFO | 0x40, 7, 0, 0x02000040, 0, "GetDataPassthru: Sys Info\n"},
    {HX_DATA_SYS_INFO_3, 7, 0, 0x03000000, 0, "GetDataPassthru: Sys Info\n"},
    {HX_DATA_INITFW_FLASH, 7, 0, 0x04000000, 0, "GetDataPassthru: initFW FLASH\n"},
    {HX_DATA_CHAP_TABLE, 2, 0, 0x06000000 + 728, 0, "GetDataPassthru: CHAP Table [2]\n"},
    {HX_DATA_CHAP_TABLE, 728, 0x50000000, 0x06000000 + 728, 0, "GetDataPassthru: CHAP offset[728] FLASH Absolute\n"},
    {HX_DATA_FW_IMAGE1, 0x20, 0, 0x07000020, 0, "GetDataPassthru: FW Image1\n"},
    {HX_DATA_CRASH_RECORD, 9, 0, 0x08000000, 0, "GetDataPassthru: Crash Record\n"},
    {HX_DATA_BOOTCODE, 0x4000, 0, 0x0D004000, 0, "GetDataPassthru: Bootcode Image\n"},
    {HX_DATA_INITFW_RAM, 9, 0, 0x14000000, 0, "GetDataPassthru: initFW RAM\n"},
    {HX_DATA_FW_DETAIL_INFO, 9, 0, 0x81000000, 0, "GetDataPassthru: FW detail info\n"},
    {HX_DATA_MAILBOX, 9, 0, 0x83000000, 0, nullptr},
    {HX_DATA_FW_LOGS, 9, 3, 0x88000000, 3, nullptr},
    {HX_DATA_TYPE_89, 9, 0, 0x89000000, 0, nullptr},
    {HX_DATA_DDB_FLASH, 3, 0, 0x8A000600, 0, "GetDataPassthru: DDB[3] FLASH\n"},
    {HX_DATA_DDB_FLASH, 0x600, 0x20000000, 0x8A000600, 0, "GetDataPassthru: DDB offset[1536] FLASH Absolute\n"},
    {HX_DATA_ALL_FLASH, 0x100, 0, 0x8C000100, 0, "GetDataPassthru: All FLASH\n"},
    {HX_DATA_MAILBOX_8D, 9, 0, 0x8D000000, 0, nullptr},
    {HX_DATA_RAW_FLASH, 0x1000, 7, 0x8E001000, 0, "*** GetDataPassthru Direct RAW FLASH Read, Addr=0x1000, Len=0x10\n"},
    {HX_DATA_DDB_RAM, 4, 0, 0x9A000800, 0, "GetDataPassthru: DDB[4] RAM\n"},
    // The largest offsets that still fit in 24 bits.
    {HX_DATA_DDB_FLASH, 32767, 0, 0x8AFFFE00, 0, "GetDataPassthru: DDB[32767] FLASH\n"},
    {HX_DATA_CHAP_TABLE, 46091, 0, 0x06000000 + 46091 * 364, 0, "GetDataPassthru: CHAP Table [46091]\n"},
    {HX_DATA_RAW_FLASH, 0xFFFFF0, 0, 0x8EFFFFF0, 0, "*** GetDataPassthru Direct RAW FLASH Read, Addr=0xfffff0, Len=0x10\n"},
};

TEST_P(GetOffsetRule, SendsOffsetWordAndOptions) {
    const OffsetCase& c = GetParam();
    FwTestPort port(kGen2);
    test::TraceCapture trace(HX_TRACE_INFO | HX_TRACE_EXACT_LEVEL);
    std::vector<std::uint8_t> buffer(16);
    // The status is not looked at, because the test is about the request. The length of 16 is the
    // Len=0x10 in the raw flash trace lines.
    GetDataPassthru(port.handle(), c.typeOffset, 16, c.options, c.index, buffer.data());

    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, INT_CC_GET_DATA);
    EXPECT_EQ(sent[0].offsetWord, c.sentOffset);
    EXPECT_EQ(sent[0].options, c.sentOptions);
    EXPECT_EQ(sent[0].dataLen, 16u);
    const auto lines = trace.Lines();
    if (c.trace != nullptr) {
        EXPECT_TRUE(HasLine(lines, c.trace)) << c.trace;
    } else {
        // The sender's own lines begin with HXGetDataPassthru2, which this prefix does not match,
        // so they do not disturb the check.
        EXPECT_FALSE(HasLineStarting(lines, "GetDataPassthru"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, GetOffsetRule, ::testing::ValuesIn(kGetCases));

class SetOffsetRule : public ::testing::TestWithParam<OffsetCase> {};

// A write is stricter than a read: for ROM and the firmware images the index is dropped, and only
// an offset inside the type word survives, as 0x80 does. CHAP and DDB indexes are scaled and raw
// flash takes the index as its address. Options go out unchanged, even for raw flash, where a get
// sends 0.
const OffsetCase kSetCases[] = {
    {HX_DATA_ROM, 0x1234, 5, 0x00000000, 5, "SetDataPassthru: FW ROM\n"},
    {HX_DATA_ROM | 0x80, 0x1234, 0, 0x00000080, 0, "SetDataPassthru: FW ROM\n"},
    {HX_DATA_FW_IMAGE2, 0x10, 0, 0x01000000, 0, "SetDataPassthru: FW IMAGE\n"},
    {HX_DATA_SYS_INFO, 7, 0, 0x02000000, 0, "SetDataPassthru: SYSINFO\n"},
    {HX_DATA_SYS_INFO_3, 7, 0, 0x03000000, 0, nullptr},
    {HX_DATA_INITFW_FLASH, 7, 0, 0x04000000, 0, "SetDataPassthru: InitFW\n"},
    // No absolute option on a set: the index is always scaled.
    {HX_DATA_CHAP_TABLE, 2, 0x50000000, 0x06000000 + 728, 0x50000000, "SetDataPassthru: CHAP Table[2]\n"},
    {HX_DATA_FW_IMAGE1, 0x20, 0, 0x07000000, 0, "SetDataPassthru: FW IMAGE\n"},
    {HX_DATA_INITFW_RAM, 9, 0, 0x14000000, 0, "SetDataPassthru: InitFW RAM\n"},
    {HX_DATA_MAILBOX, 9, 0, 0x83000000, 0, "SetDataPassthru: MB PASSTRU\n"},
    {HX_DATA_DDB_FLASH, 3, 0x20000000, 0x8A000600, 0x20000000, "SetDataPassthru: FLASH DDB[3]\n"},
    {HX_DATA_MAILBOX_8D, 9, 0, 0x8D000000, 0, "SetDataPassthru: MB PASSTRU\n"},
    {HX_DATA_RAW_FLASH, 0x1000, 3, 0x8E001000, 3, "SetDataPassthru: RAW FLash\n"},
    {HX_DATA_DDB_RAM, 4, 0, 0x9A000800, 0, "SetDataPassthru: RAM DDB[4]\n"},
};

TEST_P(SetOffsetRule, SendsOffsetWordAndOptions) {
    const OffsetCase& c = GetParam();
    FwTestPort port(kGen2);
    test::TraceCapture trace(HX_TRACE_INFO | HX_TRACE_EXACT_LEVEL);
    // A non-zero fill, so the data found in the journal cannot be mistaken for unused, zeroed
    // record space.
    const std::vector<std::uint8_t> data(16, 0xA5);
    SetDataPassthru(port.handle(), c.typeOffset, 16, c.options, c.index, data.data());

    const auto sent = port.Passthrus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(sent[0].offsetWord, c.sentOffset);
    EXPECT_EQ(sent[0].options, c.sentOptions);
    EXPECT_EQ(sent[0].data, data);
    const auto lines = trace.Lines();
    if (c.trace != nullptr) {
        EXPECT_TRUE(HasLine(lines, c.trace)) << c.trace;
    } else {
        EXPECT_FALSE(HasLineStarting(lines, "SetDataPassthru"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, SetOffsetRule, ::testing::ValuesIn(kSetCases));

// Requests refused before anything is sent, with the level-80 lines they write.
struct RefusedCase {
    const char* name;
    // Selects SetDataPassthru instead of GetDataPassthru.
    bool set;
    HX_UINT32 model;
    HX_UINT32 typeOffset;
    HX_UINT32 length;
    HX_UINT32 options;
    HX_UINT32 index;
    // Asks for the wide record on a chip that would otherwise use the legacy one.
    bool force64;
    // The complete list at error level, in order: an additional line fails the case as much as an
    // absent one.
    std::vector<std::string> errorLines;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Lengths are one past the limit of the record form: 16385 is 0x4001, 32769 is 0x8001. Indexes are
// chosen by their scaled value: 32768 * 512 is 0x1000000, the first offset that needs a 25th bit,
// and 46092 * 364 is 0x1000110. DDB index 131072 gives 0x4000000, which added to 0x8A000000 would
// make 0x8E000000. Index 0x800000 gives 2^32, which cut to 32 bits would be 0 and pass for entry
// 0, so the product has to be checked at more than 32 bits.
const RefusedCase kRefusedCases[] = {
    {"Gen1Over16K", false, kGen1, HX_DATA_RAW_FLASH, 16385, 0, 0, false,
     {"HXM: DataLen 4001 too large for Passthru! (Max size=0x4000)\n"}},
    {"Gen1SetOver16K", true, kGen1, HX_DATA_RAW_FLASH, 16385, 0, 0, false,
     {"HXM: DataLen 4001 too large for Passthru! (Max size=0x4000)\n"}},
    {"Gen2Over32K", false, kGen2, HX_DATA_RAW_FLASH, 32769, 0, 0, false,
     {"HXM: DataLen 8001 too large for Passthru! (Max size=0x8000)\n"}},
    {"UnknownGetType", false, kGen2, 0x05000000, 16, 0, 0, false,
     {"HXM: Invalid HXGetDataPassthru data type! 5000000\n", "GetDataPassthru: invalid type 5000000\n"}},
    {"UnknownSetType", true, kGen2, 0x05000000, 16, 0, 0, false,
     {"HXM: Invalid HXSetDataPassthru data type! 5000000\n", "SetDataPassthru: FW IMAGE\n"}},
    {"ReadOnlyTypeSet", true, kGen2, HX_DATA_CRASH_RECORD, 16, 0, 0, false,
     {"HXM: Invalid HXSetDataPassthru data type! 8000000\n", "SetDataPassthru: FW IMAGE\n"}},
    // An offset part past 24 bits would change the data type (a target entry
    // index turning into a raw flash address).
    {"DdbIndexSpills", false, kGen2, HX_DATA_DDB_FLASH, 16, 0, 32768, false,
     {"DataPassthru: offset 0x1000000 of data type 8a000000 does not fit in 24 bits\n"}},
    {"DdbIndexBecomesRawFlash", true, kGen2, HX_DATA_DDB_FLASH, 16, 0, 131072, false,
     {"DataPassthru: offset 0x4000000 of data type 8a000000 does not fit in 24 bits\n"}},
    {"DdbRamIndexSpills", true, kGen2, HX_DATA_DDB_RAM, 16, 0, 0x8000, false,
     {"DataPassthru: offset 0x1000000 of data type 9a000000 does not fit in 24 bits\n"}},
    {"ChapIndexSpills", false, kGen2, HX_DATA_CHAP_TABLE, 16, 0, 46092, false,
     {"DataPassthru: offset 0x1000110 of data type 6000000 does not fit in 24 bits\n"}},
    {"ChapSetIndexSpills", true, kGen2, HX_DATA_CHAP_TABLE, 16, 0, 46092, false,
     {"DataPassthru: offset 0x1000110 of data type 6000000 does not fit in 24 bits\n"}},
    {"HugeIndexDoesNotWrap", false, kGen2, HX_DATA_DDB_FLASH, 16, 0, 0x800000, false,
     {"DataPassthru: offset 0x100000000 of data type 8a000000 does not fit in 24 bits\n"}},
    {"RawAddressSpills", false, kGen2, HX_DATA_RAW_FLASH, 16, 0, 0x1000000, false,
     {"DataPassthru: offset 0x1000000 of data type 8e000000 does not fit in 24 bits\n"}},
    {"RawSetAddressSpills", true, kGen1, HX_DATA_RAW_FLASH, 16, 0, 0x1000000, true,
     {"DataPassthru: offset 0x1000000 of data type 8e000000 does not fit in 24 bits\n"}},
    {"AbsoluteDdbOffsetSpills", false, kGen2, HX_DATA_DDB_FLASH, 16, 0x20000000, 0x1000000, false,
     {"DataPassthru: offset 0x1000000 of data type 8a000000 does not fit in 24 bits\n"}},
};

TEST_P(Refused, NothingSent) {
    const RefusedCase& c = GetParam();
    FwTestPort port(c.model);
    test::TraceCapture trace(HX_TRACE_ERROR | HX_TRACE_EXACT_LEVEL);
    // Has the full length of the request, so even the oversized cases pass a buffer that matches
    // their length. The fill shows below that a refused get writes nothing into it.
    std::vector<std::uint8_t> buffer(c.length, 0x5A);
    const HX_UINT32 rc = c.set ? SetDataPassthru(port.handle(), c.typeOffset, c.length, c.options, c.index,
                                                 buffer.data(), c.force64)
                               : GetDataPassthru(port.handle(), c.typeOffset, c.length, c.options, c.index,
                                                 buffer.data(), c.force64);
    EXPECT_EQ(rc, HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Journal().empty());
    EXPECT_EQ(trace.Lines(), c.errorLines);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

// The row's name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Passthru, Refused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record form and where each field lies in it.
struct FormCase {
    const char* name;
    HX_UINT32 model;
    bool force64;
    HX_UINT32 length;
    // 16400 is 16384 data bytes plus four 32-bit fields; 32784 is 32768 data bytes plus the same
    // four.
    std::uint32_t recordSize;
};

class RecordForm : public ::testing::TestWithParam<FormCase> {};

// The record has its full size however short the data is: 100 bytes still travel in 16400 or
// 32784. Forcing the wide form also lifts the limit on kGen1, so the 16385 bytes refused in the
// legacy form are sent here.
const FormCase kFormCases[] = {
    {"Gen1Legacy", kGen1, false, 100, 16400},
    {"Gen1FullLegacy", kGen1, false, 16384, 16400},
    {"Gen1Forced64", kGen1, true, 100, 32784},
    {"Gen1Forced64Over16K", kGen1, true, 16385, 32784},
    {"Gen2Uses64", kGen2, false, 16385, 32784},
    {"Gen2Full64", kGen2, false, 32768, 32784},
    {"Gen3Uses64", HX_MODEL_6C42, false, 100, 32784},
};

TEST_P(RecordForm, GetRecordLayout) {
    const FormCase& c = GetParam();
    FwTestPort port(c.model);
    std::vector<std::uint8_t> buffer(c.length);
    // What the firmware makes of it does not matter here, only what was sent.
    GetDataPassthru(port.handle(), HX_DATA_FW_LOGS | 0x10, c.length, 0x11223344, 0, buffer.data(), c.force64);
    const auto journal = port.Journal();
    ASSERT_EQ(journal.size(), 1u);
    const auto& e = journal[0];
    EXPECT_EQ(e.command, INT_CC_GET_DATA);
    EXPECT_EQ(e.subCode, INT_SC_GET_FLASH);
    EXPECT_EQ(e.instance, 0u);
    EXPECT_EQ(e.param, 0u);
    EXPECT_EQ(e.reqLen, c.recordSize);
    EXPECT_EQ(e.respCapacity, c.recordSize);
    // The record follows a request header of HX_IOCTL_DATA_OFFSET bytes. The pointer is read only
    // after the size check below, which ends the test if the request is too short.
    const std::uint8_t* rec = e.request.data() + HX_IOCTL_DATA_OFFSET;
    ASSERT_GE(e.request.size(), HX_IOCTL_DATA_OFFSET + c.recordSize);
    EXPECT_EQ(LoadLe32(rec, 0), 1u);  // Selector
    EXPECT_EQ(LoadLe32(rec, 4), c.length);
    EXPECT_EQ(LoadLe32(rec, 8), 0x88000010u);
    // Options is the one field whose place depends on the form: the last word of the legacy
    // record, at 16400 - 4, but the fourth word of the wide one, ahead of the data.
    EXPECT_EQ(LoadLe32(rec, c.recordSize == 16400 ? 16396 : 12), 0x11223344u);
}

TEST_P(RecordForm, SetRecordLayout) {
    const FormCase& c = GetParam();
    FwTestPort port(c.model);
    std::vector<std::uint8_t> data(c.length);
    // Neighbouring bytes differ by 3 and the pattern repeats only after 256 bytes, so shifted or
    // truncated data shows in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 1);
    SetDataPassthru(port.handle(), HX_DATA_INITFW_RAM, c.length, 0x55, 0, data.data(), c.force64);
    const auto journal = port.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].command, INT_CC_SET_DATA);
    EXPECT_EQ(journal[0].reqLen, c.recordSize);
    const auto sent = DecodePassthru(journal[0]);
    EXPECT_EQ(sent.selector, 1u);
    EXPECT_EQ(sent.dataLen, c.length);
    EXPECT_EQ(sent.offsetWord, HX_DATA_INITFW_RAM);
    EXPECT_EQ(sent.options, 0x55u);
    EXPECT_EQ(sent.data, data);
}

INSTANTIATE_TEST_SUITE_P(Passthru, RecordForm, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataPassthruGet, CopiesTheReplyDataOnlyOnSuccess) {
    for (const bool form64 : {false, true}) {
        // The chip model decides which form the library expects, so the prepared reply has to be
        // built in the same one.
        FwTestPort port(form64 ? kGen2 : kGen1);
        std::vector<std::uint8_t> data(40);
        // Runs from 0xC0 to 0xE7 and so does not contain 0xEE, the fill of the receiving buffer.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xC0 + i);
        port.ReplyTo(INT_CC_GET_DATA, HX_DATA_FW_LOGS, ReplyRecord(form64, data));
        // Eight bytes longer than the 40 requested; those last bytes have to keep their fill, or
        // the copy went past the requested length.
        std::vector<std::uint8_t> buffer(48, 0xEE);
        ASSERT_EQ(GetDataPassthru(port.handle(), HX_DATA_FW_LOGS, 40, 0, 0, buffer.data()), 0u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + 40, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));

        // A driver failure leaves the caller's buffer as it was.
        port.FailNext(INT_CC_GET_DATA, HX_DATA_FW_LOGS, hxsim::drv::kError);
        std::vector<std::uint8_t> untouched(40, 0x77);
        EXPECT_NE(GetDataPassthru(port.handle(), HX_DATA_FW_LOGS, 40, 0, 0, untouched.data()), 0u);
        EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t b) { return b == 0x77; }));
    }
}

// The end address is inclusive: 0x1000 + 0x100 - 1 is 0x10ff. The _64 in the text follows the
// record form, so both chip models are run.
TEST(DataPassthruSet, RawFlashWriteTracesItsEndAddress) {
    const struct {
        HX_UINT32 model;
        const char* line;
    } cases[] = {
        {kGen2, "***Raw Flash Write_64: Type+Addr=0x8e001000, Length=0x100, EndAddr=0x10ff, Options=2\n"},
        {kGen1, "***Raw Flash Write: Type+Addr=0x8e001000, Length=0x100, EndAddr=0x10ff, Options=2\n"},
    };
    for (const auto& c : cases) {
        FwTestPort port(c.model);
        test::TraceCapture trace;
        const std::vector<std::uint8_t> data(0x100, 1);
        SetDataPassthru(port.handle(), HX_DATA_RAW_FLASH, 0x100, 2, 0x1000, data.data());
        EXPECT_TRUE(HasLine(trace.Lines(), c.line)) << c.line;
    }
}

TEST(DataPassthruGet, TracesEntryAndSenderLines) {
    FwTestPort port(kGen2);
    std::vector<std::uint8_t> buffer(16);
    {
        // The inner block ends this capture before the next one starts with another level.
        test::TraceCapture warning(HX_TRACE_WARNING | HX_TRACE_EXACT_LEVEL);
        GetDataPassthru(port.handle(), HX_DATA_FW_LOGS, 16, 3, 0, buffer.data());
        EXPECT_EQ(warning.Lines(),
                  std::vector<std::string>{
                      "HXGetDataPassthru2(): isILDAPI=0, ChipModel=6b42, Options=0x3, DataType/Offset=0x88000000\n"});
    }
    test::TraceCapture info(HX_TRACE_INFO | HX_TRACE_EXACT_LEVEL);
    GetDataPassthru(port.handle(), HX_DATA_FW_LOGS, 16, 3, 0, buffer.data());
    const auto lines = info.Lines();
    // Looks for presence only, not for order; other info lines may lie between these.
    for (const char* line : {"HXGetDataPassthru2() - Enter\n",
                             "HXGetDataPassthru2-call dataPassthruCmd_64 dataLen=0x10, TypeOffset=0x88000000, options=0x3\n",
                             "Enter dataPassthruCmd_64() GET DataPassthru Offset: 0x88000000 Options: 3 DataLen: 10 \n",
                             "HXGetDataPassthru2-_64-Updated the return Buffer, dataLen=0x10\n",
                             "HXGetDataPassthru2 Exit statusRet=0x0\n"}) {
        EXPECT_TRUE(HasLine(lines, line)) << line;
    }
    // The count is hexadecimal: 0x8010 is 32784, the whole wide record and not the 16 bytes asked
    // for.
    EXPECT_TRUE(HasLine(lines, "Exit DataPassthru_Cmd_64() returned bytesReturned: 8010 statusRet 0\n"));
}

TEST(DataPassthruCmd, RefusesOtherCommandCodesWithoutSending) {
    FwTestPort port(kGen2);
    std::vector<std::uint8_t> legacy(kPassthruLegacySize);
    std::vector<std::uint8_t> wide(kPassthru64Size);
    HX_UINT32 returned = 0;
    // The senders can be called directly with a record built by the caller, so they check the
    // command code themselves; one unsuitable code is tried on each form.
    EXPECT_EQ(dataPassthruCmd(port.handle(), legacy.data(), EXT_CC_GET_DATA, &returned), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dataPassthruCmd_64(port.handle(), wide.data(), INT_CC_DIAG_PING, &returned), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Journal().empty());

    // The senders put Selector 1 into whatever record they are given.
    StoreLe32(wide.data(), 0, 9);
    // Apart from the Selector the record is zero, so a data length of 0 is accepted at this level.
    EXPECT_EQ(dataPassthruCmd_64(port.handle(), wide.data(), INT_CC_GET_DATA, &returned), 0u);
    EXPECT_EQ(returned, kPassthru64Size);
    ASSERT_EQ(port.Passthrus().size(), 1u);
    EXPECT_EQ(port.Passthrus()[0].selector, 1u);
}

TEST(DataPassthru, BadHandleAndNullBufferAreRefused) {
    FwTestPort port(kGen2);
    std::vector<std::uint8_t> buffer(16);
    // The handle is checked against the table's bounds: the table size itself and the largest
    // 32-bit value are both refused. The open port makes sure that the null buffer cases below
    // fail because of the buffer.
    EXPECT_EQ(GetDataPassthru(kAdapterTableSize, HX_DATA_FW_LOGS, 16, 0, 0, buffer.data()), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(SetDataPassthru(0xFFFFFFFFu, HX_DATA_MAILBOX, 16, 0, 0, buffer.data()), HX_STATUS_INVALID_HANDLE);
    EXPECT_EQ(GetDataPassthru(port.handle(), HX_DATA_FW_LOGS, 16, 0, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetDataPassthru(port.handle(), HX_DATA_MAILBOX, 16, 0, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(port.Journal().empty());
}

}  // namespace
}  // namespace hxm::fwtest
