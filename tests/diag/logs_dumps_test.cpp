// Event logs, crash record and core dump through the public API: entries
// against the simulated firmware's logs, dump files against its images, the
// files' mode, replacement and a missing folder, and failed steps.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "diag/diag_fixture.h"
#include "diag/diag_records.h"
#include "sim/firmware/adapter.h"
#include "sim/firmware/chap_firmware.h"
#include "sim/firmware/core_dump_image.h"
#include "sim/firmware/diag_firmware.h"
#include "sim/firmware/event_log.h"
#include "support/sim_fixture.h"
#include "support/trace_capture.h"

namespace hxm::diagtest {
namespace {

namespace fs = std::filesystem;

// The stream-buffer iterator copies every byte, whereas a formatted iterator would skip whitespace
// values. A file that cannot be opened gives an empty vector, so callers check the size before
// they index.
std::vector<std::uint8_t> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file-type bits and keeps the permissions along with the setuid, setgid and
// sticky bits. A failed stat is recorded as a test failure and yields 0.
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Log 1 record of a firmware whose ring counted `written` entries; entry i
// carries i in its first word.
std::vector<std::uint8_t> Log1Record(std::uint32_t written) {
    // 100 slots of 20 bytes fill the first 2000 bytes, and the counter of written entries takes
    // the last 4.
    std::vector<std::uint8_t> r(2004, 0);
    for (std::uint32_t slot = 0; slot < 100; ++slot) {
        // The ring slot holds the latest entry written to it.
        std::uint32_t value = slot;
        while (written > 100 && value + 100 < written) value += 100;
        // With 250 written, slot 0 goes 0, 100, 200 and stays there, slot 49 ends at 249 and slot
        // 50 at 150. The oldest entry thus sits at slot 250 % 100 = 50. With 100 or fewer written,
        // each slot keeps its own number, even slots past the counter, so a reader that ignored
        // the counter would deliver too many.
        StoreLe32(r.data(), 20 * slot, value);
    }
    StoreLe32(r.data(), 2000, written);
    return r;
}

// Wraps data in the passthrough record that the driver would return, in the 64-bit or the legacy
// layout. Both start with a word of 1 and the data length; only the record size and the data
// offset differ. The data must fit behind that offset, since nothing here checks it.
std::vector<std::uint8_t> PassthruReply(bool form64, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> rec(form64 ? kPassthru64Size : kPassthruLegacySize, 0);
    StoreLe32(rec.data(), 0, 1);
    StoreLe32(rec.data(), 4, static_cast<std::uint32_t>(data.size()));
    std::memcpy(rec.data() + (form64 ? kPassthru64DataOffset : kPassthruLegacyDataOffset), data.data(), data.size());
    return rec;
}

class LogsTest : public DiagTest {
protected:
    // Plants a canned reply for the log read whose type word equals typeWord. After the given
    // number of uses the rule is spent and reads reach the simulated firmware again. Call it after
    // OpenModel, because Gen2() picks the record layout for the adapter in use.
    void AnswerLog(std::uint32_t typeWord, const std::vector<std::uint8_t>& data, int uses = 1) {
        hxsim::FaultRule rule;
        rule.action = "reply";
        rule.uses = uses;
        rule.command = INT_CC_GET_DATA;
        rule.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
        rule.dataWord = typeWord;
        rule.status = 0;
        rule.data = PassthruReply(Gen2(), data);
        sim().AddFault(rule);
    }
};

TEST_F(LogsTest, Log1IsDeliveredOldestFirst) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    // 250 needs a rotation from the middle of the ring, 200 has wrapped exactly and starts at slot
    // 0, 40 has not filled the ring, and 0 is an empty log that must still succeed.
    const struct {
        std::uint32_t written;
        std::uint32_t count;
        std::uint32_t first, last;
    } cases[] = {{250, 100, 150, 249}, {200, 100, 100, 199}, {40, 40, 0, 39}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        AnswerLog(HX_DATA_FW_LOGS, Log1Record(c.written));
        std::vector<HX_LOG1_ENTRY> entries(100);
        // A value no log can give, so the empty case proves that the call stores 0 and does not
        // just leave the variable alone.
        HX_UINT32 count = 12345;
        ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_1, &count, entries.data()), 0u) << c.written;
        EXPECT_EQ(count, c.count) << c.written;
        // Guards the last-entry check: count is unsigned, so count - 1 would wrap for an empty
        // log.
        if (count == 0) continue;
        EXPECT_EQ(LoadLe32(entries[0].Data, 0), c.first) << c.written;
        EXPECT_EQ(LoadLe32(entries[count - 1].Data, 0), c.last) << c.written;
        for (HX_UINT32 i = 1; i < count; ++i)
            ASSERT_EQ(LoadLe32(entries[i].Data, 0), LoadLe32(entries[i - 1].Data, 0) + 1) << c.written << " " << i;
    }

    // The firmware's own log has run longer than its ring.
    std::vector<HX_LOG1_ENTRY> entries(100);
    // The canned replies are used up by now, so this call reads the simulator's own log.
    // Neighbouring entries may share the same first word there, hence the check for "not less" and
    // not for steps of one.
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_1, &count, entries.data()), 0u);
    EXPECT_EQ(count, 100u);
    for (HX_UINT32 i = 1; i < count; ++i)
        EXPECT_LE(LoadLe32(entries[i - 1].Data, 0), LoadLe32(entries[i].Data, 0)) << "oldest first, entry " << i;
    const auto gets = Requests(INT_CC_GET_DATA, 1);
    ASSERT_FALSE(gets.empty());
    // In a data request the word at 4 is the length asked for and the word at 8 the data type.
    EXPECT_EQ(LoadLe32(Data(gets.back()).data(), 8), HX_DATA_FW_LOGS);
    EXPECT_EQ(LoadLe32(Data(gets.back()).data(), 4), 2004u);
}

TEST_F(LogsTest, Log2IsReadInPiecesWithoutDuplicates) {
    const HX_UINT32 h = OpenModel("vne6b42");
    ASSERT_NE(h, 0u);
    // The firmware's history fits the first read of 150 entries.
    std::vector<HX_LOG2_ENTRY> entries(HX_LOG2_ENTRIES_GEN2);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_2, &count, entries.data()), 0u);
    EXPECT_EQ(count, hxsim::fw::kHistoryEntries);
    EXPECT_EQ(entries[0].Word0, 0u);
    EXPECT_EQ(entries[0].Word24, hxsim::fw::event::kStarted);
    EXPECT_EQ(entries[0].Valid, 1u);
    auto gets = Requests(INT_CC_GET_DATA, 1);
    ASSERT_EQ(gets.size(), 1u);
    // The index of the first entry wanted is added to the type, so a read from the start uses the
    // bare type and a later read uses type plus offset.
    EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 8), HX_DATA_TYPE_89 + 0);
    EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 4), 150u * 12);

    // More entries than one read: more pings write more entries.
    HX_DIAG_PING away{};
    const std::uint8_t a[4] = {192, 0, 2, 1};
    std::memcpy(away.IPAddr.IPAddress, a, 4);
    // The results are ignored because nothing answers at that address. Each ping counts here only
    // for the one history entry it adds.
    for (int i = 0; i < 60; ++i) HXDiagPing(h, &away, 0);
    sim().ClearJournal();
    ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_2, &count, entries.data()), 0u);
    EXPECT_EQ(count, hxsim::fw::kHistoryEntries + 60);
    gets = Requests(INT_CC_GET_DATA, 1);
    ASSERT_EQ(gets.size(), 2u);
    // The second read starts where the first stopped, at 150, and asks for all the rest of the 512
    // entries: 362 * 12 = 4344 bytes.
    EXPECT_EQ(LoadLe32(Data(gets[1]).data(), 8), HX_DATA_TYPE_89 + 150);
    EXPECT_EQ(LoadLe32(Data(gets[1]).data(), 4), (512u - 150) * 12);
    // A piece read twice or out of order would make Word0 step back at the seam between the two
    // reads.
    for (HX_UINT32 i = 1; i < count; ++i) ASSERT_LE(entries[i - 1].Word0, entries[i].Word0) << i;

    // A firmware that always says more follows: reads go on after what was
    // asked so far, never ask for zero entries and stop at the total.
    std::vector<std::uint8_t> full(362 * 12, 0);
    for (std::size_t i = 0; i < 362; ++i) {
        StoreBe32(full.data(), 12 * i, static_cast<std::uint32_t>(i));
        // Set in every entry, the last one included, so nothing in the data signals an end. The
        // reader must stop by its own total, 150 + 362 = 512.
        full[12 * i + 10] = 0x81;
    }
    // Each canned reply has exactly the size its read asks for: 150 entries for the first, all 362
    // for the second.
    AnswerLog(HX_DATA_TYPE_89 + 0, std::vector<std::uint8_t>(full.begin(), full.begin() + 150 * 12));
    AnswerLog(HX_DATA_TYPE_89 + 150, full);
    sim().ClearJournal();
    // The pattern separates fields the call writes from those it leaves: Reserved18 must still
    // show it, while Zero16 must have been overwritten with 0.
    std::memset(entries.data(), 0xCC, entries.size() * sizeof entries[0]);
    ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_2, &count, entries.data()), 0u);
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(Requests(INT_CC_GET_DATA, 1).size(), 2u);
    EXPECT_EQ(entries[0].Reserved18, 0xCCCCu) << "bytes the entry does not carry are left";
    EXPECT_EQ(entries[0].Zero16, 0u);

    // A failed read ends the reading; the entries before it stay delivered.
    AnswerLog(HX_DATA_TYPE_89 + 0, std::vector<std::uint8_t>(full.begin(), full.begin() + 150 * 12));
    hxsim::FaultRule fail;
    fail.action = "reply";
    fail.command = INT_CC_GET_DATA;
    fail.dataOffset = static_cast<std::uint32_t>(kPassthruTypeOffsetOffset);
    // Matching on the type word lets the first read succeed and fails only the one that starts at
    // entry 150.
    fail.dataWord = HX_DATA_TYPE_89 + 150;
    fail.status = hxsim::drv::kBusy;
    sim().AddFault(fail);
    EXPECT_NE(HXGetLogs(h, HX_LOG_TYPE_2, &count, entries.data()), 0u);
    // The count is stored even though the call returns an error, so a caller can still use the
    // first 150 entries.
    EXPECT_EQ(count, 150u);

    EXPECT_EQ(HXGetLogs(h, 3, &count, entries.data()), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetLogs(h, 1, nullptr, entries.data()), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXGetLogs(h, 1, &count, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST_F(LogsTest, Log2OfTheFirstSeriesIsOneRead) {
    const HX_UINT32 h = OpenModel("vna6132");
    ASSERT_NE(h, 0u);
    std::vector<HX_LOG2_ENTRY> entries(HX_LOG2_ENTRIES_GEN1);
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetLogs(h, HX_LOG_TYPE_2, &count, entries.data()), 0u);
    EXPECT_EQ(count, 128u) << "the first series keeps 128 entries";
    const auto gets = Requests(INT_CC_GET_DATA, 1);
    ASSERT_EQ(gets.size(), 1u);
    // The whole log of 128 * 12 = 1536 bytes is asked for at once, with no second read.
    EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 4), 128u * 12);
}

class DumpTest : public DiagTest {
protected:
    test::TempDir dir_{"hxm_diag_dump"};
    // Only builds the path. The file is not created, so tests can check that a refused dump leaves
    // nothing behind.
    fs::path File(const char* name) const { return dir_.path() / name; }
};

TEST_F(DumpTest, CrashRecordGoesToTheNamedFileOnly) {
    const HX_UINT32 h = OpenModel("vna6110");
    ASSERT_NE(h, 0u);
    const fs::path out = File("crash.bin");
    {
        // The old file is longer than the 4096-byte record, so a missing truncation would show in
        // the size. The inner scope closes the stream, which flushes it before the API opens the
        // same path.
        std::ofstream old(out, std::ios::binary);
        old << std::string(9000, 'x');
    }
    // Starts from a wider mode so that the 0600 check covers a file that already existed, where
    // the mode passed at creation has no effect.
    chmod(out.c_str(), 0644);
    ASSERT_EQ(HXGetCrashRecord(h, out.c_str()), 0u);
    const auto bytes = FileBytes(out);
    ASSERT_EQ(bytes.size(), 4096u) << "replaced, not appended";
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VCRS");
    EXPECT_EQ(ModeOf(out), 0600u);
    const auto gets = Requests(INT_CC_GET_DATA, 1);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 8), HX_DATA_CRASH_RECORD);
    EXPECT_EQ(LoadLe32(Data(gets[0]).data(), 4), 4096u);

    const fs::path missing = File("no-such-folder/crash.bin");
    EXPECT_EQ(HXGetCrashRecord(h, missing.c_str()), HX_STATUS_FILE_ERROR);
    // The missing folder must be reported, not created on the way.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_EQ(HXGetCrashRecord(h, nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST_F(DumpTest, CrashRecordRefusalsTouchNoFile) {
    HX_UINT32 h = OpenModel("vna6122");
    ASSERT_NE(h, 0u);
    const fs::path out = File("crash.bin");
    EXPECT_EQ(HXGetCrashRecord(h, out.c_str()), HX_STATUS_NO_CRASH_RECORD);
    EXPECT_FALSE(fs::exists(out));
    // For this model the refusal comes before any request is sent.
    EXPECT_TRUE(sim().Journal().empty());
    // This model does support crash records, as the test above shows, but its simulated adapter
    // holds none. The caller sees the same status in both situations.
    h = OpenModel("vna6110", {{"crashRecord", false}});
    ASSERT_NE(h, 0u);
    EXPECT_EQ(HXGetCrashRecord(h, out.c_str()), HX_STATUS_NO_CRASH_RECORD);
    EXPECT_FALSE(fs::exists(out));
}

// Progress callback that appends each report to the vector behind context. It casts without a
// check, so the caller must pass a pointer to exactly this vector type.
void HXM_CALL Record(HX_UINT32 done, HX_UINT32 total, void* context) {
    static_cast<std::vector<std::pair<HX_UINT32, HX_UINT32>>*>(context)->push_back({done, total});
}

TEST_F(DumpTest, CoreDumpIsTheFirmwaresImageWithProgress) {
    const std::uint32_t size = 40 * 16384 + 1000;  // the last block is partly past the end
    const HX_UINT32 h = OpenModel("vne6b42", {{"coreDumpSize", size}});
    ASSERT_NE(h, 0u);
    const fs::path out = File("core.bin");
    {
        std::ofstream old(out, std::ios::binary);
        // 3 MiB is well above the 41 * 16384 = 671744 bytes of the dump, so leftover old contents
        // would change the size.
        old << std::string(3 * 1024 * 1024, 'x');
    }
    std::vector<std::pair<HX_UINT32, HX_UINT32>> progress;
    ASSERT_EQ(HXGetCoreDumpWithProgress(h, out.c_str(), Record, &progress), 0u);
    const auto bytes = FileBytes(out);
    ASSERT_EQ(bytes.size(), 41u * 16384) << "whole blocks, the old contents gone";
    EXPECT_EQ(ModeOf(out), 0600u);

    // The expected bytes are generated separately from the same parameters the adapter was opened
    // with. A field that differs from the adapter's makes the final comparison fail, even if the
    // dump code is right.
    hxsim::fw::CoreDumpImage image;
    image.length = size;
    image.capture = 1;
    image.boardPort = config_.boardPort;
    image.firmwareVersion = config_.firmwareVersionText;
    // The memory of the capture holds the port's CHAP table as its flash has it.
    auto* adapter = dynamic_cast<hxsim::fw::Adapter*>(sim().driver().DeviceOf(0));
    ASSERT_NE(adapter, nullptr);
    const auto place = hxsim::fw::FlashChapTablePlace(adapter->config(), adapter->flash());
    ASSERT_TRUE(place);
    // The table is copied from the adapter's flash because its contents are part of the image and
    // cannot be derived from the configuration fields above.
    adapter->flash().Read(place->address, hxsim::fw::kCoreDumpChapBytes, image.chapSnapshot);
    std::vector<std::uint8_t> want(bytes.size());
    image.Read(0, want);
    // Compared as a bool, so that a mismatch does not print two vectors of over 600000 bytes.
    EXPECT_TRUE(bytes == want);

    ASSERT_EQ(progress.size(), 41u);
    EXPECT_EQ(progress.front(), std::make_pair(16384u, size));
    // Progress counts whole blocks while the total is the real size, so the last report exceeds
    // it: 671744 done of 656360. Code that computes a percentage from these must allow for more
    // than 100.
    EXPECT_EQ(progress.back(), std::make_pair(41u * 16384, size));
    const auto blocks = Requests(INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP);
    ASSERT_EQ(blocks.size(), 41u);
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const auto d = Data(blocks[n]);
        // Each request is 16401 bytes, 17 more than a block, and carries the block size at 0 and
        // the byte offset at 4. Checking offset n * 16384 shows that blocks are read in order,
        // once each.
        ASSERT_EQ(d.size(), 16401u);
        EXPECT_EQ(LoadLe32(d.data(), 0), 16384u);
        EXPECT_EQ(LoadLe32(d.data(), 4), n * 16384);
        EXPECT_EQ(d[8], 0u);
    }
}

TEST_F(DumpTest, CoreDumpEndsAtTheLastBlockFlag) {
    const HX_UINT32 h = OpenModel("vna6132", {{"coreDumpSize", 4 * 16384}});
    ASSERT_NE(h, 0u);
    const fs::path out = File("core.bin");
    ASSERT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), 0u);
    // The dump size is an exact multiple of the block size, so one read too many would show as a
    // fifth block.
    EXPECT_EQ(fs::file_size(out), 65536u);
}

TEST_F(DumpTest, NoDumpLeavesNoFileAndTheOtherPortIsAsked) {
    // Port 0 of the board holds no dump; port 1 (the other function) does.
    const HX_UINT32 h =
        OpenModel("vne6b42", {{"coreDumpSize", 0}},
                  {AdapterPort(1, "vne6b42", {{"boardPort", 1}, {"coreDumpSize", 3 * 16384}})});
    ASSERT_NE(h, 0u);
    const fs::path out = File("core.bin");
    // Alone, port 0 has nothing: ten zero blocks, then no file.
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), HX_STATUS_NO_CORE_DUMP);
    EXPECT_FALSE(fs::exists(out));
    // An empty port is not given up at the first zero block; the reader tries ten before it
    // reports that there is no dump.
    EXPECT_EQ(Requests(INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP).size(), 10u);

    HX_UINT32 other = 0;
    // Once the second port is open too, the same call on the first handle succeeds, so the other
    // port is found without the caller naming it.
    ASSERT_EQ(HXOpenDeviceiSCSI(1, &other), 0u);
    sim().ClearJournal();
    ASSERT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), 0u);
    EXPECT_EQ(fs::file_size(out), 3u * 16384);
    std::set<std::uint32_t> ports;
    for (const auto& e : Requests(INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP)) ports.insert(e.port);
    // Port 0 must still be asked although the data comes from port 1; a set is used because only
    // the ports matter, not how often each was read.
    EXPECT_EQ(ports, (std::set<std::uint32_t>{0, 1}));
}

TEST_F(DumpTest, FailedBlocksAndMissingFolders) {
    const HX_UINT32 h = OpenModel("vne6b42", {{"coreDumpSize", 8 * 16384}});
    ASSERT_NE(h, 0u);
    const fs::path out = File("core.bin");
    // Block 0 fails: no file.
    Answer(INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP, hxsim::drv::kBusy);
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), HX_STATUS_DEVICE_BUSY);
    EXPECT_FALSE(fs::exists(out));
    // A later block fails: the blocks before it stay.
    hxsim::FaultRule later;
    later.action = "reply";
    later.command = INT_CC_GET_DATA;
    later.subCode = INT_SC_GET_CORE_DUMP;
    // The word at 4 of a block request is its byte offset, so this rule leaves blocks 0 and 1
    // alone and hits block 2. The file then ends at 2 * 16384 bytes.
    later.dataOffset = 4;
    later.dataWord = 2 * 16384;
    later.status = hxsim::drv::kBusy;
    sim().AddFault(later);
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), HX_STATUS_DEVICE_BUSY);
    EXPECT_EQ(fs::file_size(out), 2u * 16384);
    // A block that comes back short is a failure, not zeros in the dump.
    later.status = 0;
    // The driver reports success but returns only 100 bytes, so the length alone has to reveal the
    // failure.
    later.data = std::vector<std::uint8_t>(100, 1);
    later.dataWord = 16384;
    sim().AddFault(later);
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), HX_STATUS_DATA_UNDERRUN);
    // Only block 0 remains. The 32768-byte file from the previous step was replaced, not kept or
    // extended.
    EXPECT_EQ(fs::file_size(out), 16384u);

    sim().ClearJournal();
    const fs::path missing = File("nowhere/core.bin");
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, missing.c_str()), HX_STATUS_FILE_ERROR);
    EXPECT_TRUE(Requests(INT_CC_GET_DATA, INT_SC_GET_CORE_DUMP).empty()) << "nothing read for a file never opened";
    EXPECT_EQ(HXGetCoreDump(h, 0, 0, nullptr), HX_STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hxm::diagtest

namespace hxm::diagtest {
namespace {

std::string TraceText(const test::TraceCapture& trace) {
    std::string all;
    for (const auto& l : trace.RawLines()) all += l;
    return all;
}

// The dump file is a faithful image (it holds the secret, and is private);
// the trace at its most verbose level never shows it, in text or in hex.
TEST_F(DumpTest, CoreDumpTraceNeverShowsASecretOfTheAdaptersMemory) {
    for (const char* model : {"vne6b42", "vne6c42"}) {
        SCOPED_TRACE(model);
        const HX_UINT32 h = OpenModel(model, {{"coreDumpSize", 2 * 16384}});
        ASSERT_NE(h, 0u);
        const std::string secret = "Dump-Secret-8271";
        CHAP_ENTRY e{};
        // 21 is the length of the name without its terminator; the zeroed struct supplies the
        // bytes after it.
        std::memcpy(e.Name, "iqn.2026-01.test:user", 21);
        std::memcpy(e.Secret, secret.data(), secret.size());
        e.SecretLength = static_cast<HX_UINT8>(secret.size());
        ASSERT_EQ(HXSetCHAPTableEntry(h, &e, 0), 0u);
        // The order matters: a capture taken before the entry was set would not contain the
        // secret, and the check on the file at the end would fail.
        ASSERT_EQ(HXInternalCmdHbaMiniDump(h), 0u);  // a capture with the table as it is now
        const fs::path out = File("core.bin");
        std::string hex;
        // The unsigned type keeps bytes above 0x7F from being sign-extended to eight digits by
        // %02x. The buffer holds two digits and the terminator.
        for (unsigned char c : secret) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        // Starts after the secret was stored, so the search covers the dump alone and not the call
        // that set the table entry.
        test::TraceCapture trace(0xFFFF);
        ASSERT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), 0u);
        const std::string text = TraceText(trace);
        // Keeps the searches below from passing on an empty trace: the dump lines must be there
        // before the absence of the secret means anything.
        EXPECT_NE(text.find("Dump GetMiniDump Structure"), std::string::npos) << "the dump lines were traced";
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(text.find(hex), std::string::npos);
        // Eight hex digits are four bytes. The shorter search also catches a dump that shows only
        // the beginning of the secret or breaks it off partway.
        EXPECT_EQ(text.find(hex.substr(0, 8)), std::string::npos) << "not even its first four bytes";
        const auto bytes = FileBytes(out);
        const std::string file(bytes.begin(), bytes.end());
        // Confirms that the secret really passed through the traced code; without it in the file,
        // the checks on the trace would prove nothing.
        EXPECT_NE(file.find(secret), std::string::npos) << "the file is a faithful image";
        EXPECT_EQ(ModeOf(out), 0600u);
    }
}

}  // namespace
}  // namespace hxm::diagtest
