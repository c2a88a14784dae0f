// Boot code, NVRAM and flash dumps through the exports against the simulated
// adapter: the file's content, place and mode, what the adapter was asked,
// and that the trace never shows a CHAP secret on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "config_chap/chap_fixture.h"
#include "firmware/data_passthru.h"
#include "legacy/dump_flash.h"
#include "support/sim_fixture.h"
#include "support/trace_capture.h"

namespace hxm::dumptest {
namespace {

using chaptest::Entry;
using ddbtest::DdbPort;
using ddbtest::PortSetup;
// Dumps a simulated adapter into a temporary folder and compares the file with what was planted
// and with the requests in the simulator's journal. A DumpTest case calls Open for one model, may
// write markers or a CHAP entry, clears the journal where it counts requests, then dumps and reads
// the file back. The expected positions are sums of the area sizes that come before, so a change
// of one area's size moves those after it. DumpPartner builds its own simulator because it needs
// two ports at once, and the fixture holds one.
constexpr HX_UINT32 kHandle = ddbtest::kHandle;

// A file that can't be opened gives an empty vector, so a missing dump shows up as a wrong size.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Uses lstat, so a link is judged itself and not its target. A failed call gives 0, which can't
// pass for the expected 0600.
unsigned Mode(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
// Does no bounds check: from + n must lie within the buffer.
bool AllZero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n),
                       [](std::uint8_t x) { return x == 0; });
}
// Searches raw bytes, so zeros in a dump don't end the search early.
bool Contains(const std::vector<std::uint8_t>& b, const std::string& text) {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// The trace test looks for the start of this text and also spells out its first six characters in
// hex, so a change here has to be made there too.
const std::string kSecret = "DumpedSecretZ9!";

// port_ is null until Open is called, so each test starts with Open. dir_ is declared first and
// therefore destroyed last, after the port has closed.
class DumpTest : public ::testing::Test {
protected:
    void Open(HX_UINT32 model) {
        // Assignment alone would construct the new port while the old one still exists, so the old
        // one has to go first.
        port_.reset();  // one simulated port at a time behind entry 1
        port_ = std::make_unique<DdbPort>(PortSetup{model, nullptr, 0});
    }
    void WriteChapSecret() {
        CHAP_ENTRY e = Entry("iqn.2026-12.test:dump", kSecret);
        ASSERT_EQ(HXSetCHAPTableEntry(kHandle, &e, 1), 0u);
    }
    std::filesystem::path File(const char* name) const { return dir_.path() / name; }

    test::TempDir dir_{"hxm_dump"};
    std::unique_ptr<DdbPort> port_;
};

TEST_F(DumpTest, Gen1AreasFromTheirRealOffsets) {
    Open(HX_MODEL_6110);
    WriteChapSecret();
    // A marker in each 16 KiB piece of the flash initialize-firmware block.
    for (HX_UINT32 k = 1; k < 4; ++k) {
        // The number in the marker makes the pieces differ, so a piece read twice or put in the
        // wrong place is noticed.
        const std::string marker = "IFCB-piece-" + std::to_string(k);
        ASSERT_EQ(SetDataPassthru(kHandle, HX_DATA_INITFW_FLASH | (k * 16384), static_cast<HX_UINT32>(marker.size()), 0,
                                  0, marker.data()),
                  0u);
    }
    // Drops the writes that planted the markers and the CHAP entry; what is checked later belongs
    // to the dump.
    port_->ClearJournal();
    const auto path = File("gen1.dump");
    ASSERT_EQ(HXDumpNVRAMFlash(kHandle, path.c_str()), 0u);
    const auto bytes = ReadFile(path);
    // 2 MiB for the flash areas plus 512 bytes of NVRAM in front: 2097152 + 512.
    ASSERT_EQ(bytes.size(), 2097664u);
    EXPECT_EQ(Mode(path), 0600u);

    // Area 3 (initialize-firmware block) starts after NVRAM, boot code and ROM with its fill.
    const std::size_t ifcb = 512 + 131072 + 131072;
    // With the block at 262656, the marker of piece 1 is expected at 279040.
    for (HX_UINT32 k = 1; k < 4; ++k) {
        const std::string marker = "IFCB-piece-" + std::to_string(k);
        EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(ifcb + k * 16384),
                              bytes.begin() + static_cast<std::ptrdiff_t>(ifcb + k * 16384 + marker.size())),
                  marker);
    }
    // The 65536-byte block takes four reads of 16384, and each must carry its own offset. A fixed
    // offset would repeat the first piece four times and still give a file of the right size.
    const auto ifcbReads = port_->Passthrus(HX_DATA_INITFW_FLASH, false);
    ASSERT_EQ(ifcbReads.size(), 4u);
    for (HX_UINT32 k = 0; k < 4; ++k) EXPECT_EQ(ifcbReads[k].offsetWord, HX_DATA_INITFW_FLASH | (k * 16384));
    // The ROM's zero fill, and the CHAP table with its secret (a faithful image).
    EXPECT_TRUE(AllZero(bytes, 512 + 131072 + 65536, 65536));
    // Two areas of 65536 bytes, the initialize-firmware block and the one after it, lie before the
    // CHAP table, which puts it at 393728.
    const std::size_t chap = ifcb + 65536 + 65536;
    EXPECT_TRUE(Contains(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(chap),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(chap + 65536)),
                         kSecret));
}

TEST_F(DumpTest, SizesPerModel) {
    struct Case {
        HX_UINT32 model;
        std::size_t size;
    };
    // The 6122 and 6132 files are 2 MiB plus 2048 bytes of NVRAM. The 6B42 file is the raw flash,
    // 4 bytes short of 8 MiB.
    for (const Case c : {Case{HX_MODEL_6122, 2099200}, Case{HX_MODEL_6132, 2099200}, Case{HX_MODEL_6B42, 8388604}}) {
        Open(c.model);
        const auto path = File("model.dump");
        // The counter keeps running across the models, so the pause is measured as a difference.
        const auto slept = ddbtest::SleptMs();
        ASSERT_EQ(HXDumpNVRAMFlash(kHandle, path.c_str()), 0u) << std::hex << c.model;
        const auto bytes = ReadFile(path);
        EXPECT_EQ(bytes.size(), c.size) << std::hex << c.model;
        if (c.model == HX_MODEL_6122) {
            // Without the board's other port open, its areas are zeros.
            const std::size_t second = 2048 + 131072 + 393216 + 131072 + 32768;
            // The two ports' blocks follow each other, 32768 bytes each: port 0 at 657408 and port
            // 1 at 690176. The next area is split the same way, so the other port's part of it
            // lies two blocks further on.
            EXPECT_TRUE(AllZero(bytes, second, 32768));
            EXPECT_TRUE(AllZero(bytes, second + 32768 + 32768, 32768));
        }
        if (c.model == HX_MODEL_6B42) {
            const auto flash = port_->FlashFile();
            ASSERT_GE(flash.size(), bytes.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
            const auto reads = port_->Passthrus(HX_DATA_RAW_FLASH, false);
            ASSERT_FALSE(reads.empty());
            // 0x7F8000 is 255 x 32768, the last of 256 chunks. It asks for 32764 bytes and not
            // 32768, because the dump stops 4 bytes before 8 MiB.
            EXPECT_EQ(reads.back().offsetWord, HX_DATA_RAW_FLASH | 0x7F8000);
            EXPECT_EQ(reads.back().dataLen, 32764u);
            // Of 256 chunks, 25 are followed by a pause of 500 ms, 12500 ms together.
            EXPECT_EQ(ddbtest::SleptMs() - slept, 25u * 500) << "a pause after chunks 10, 20 ... 250";
        }
    }
}

TEST_F(DumpTest, FileIsReplacedPrivateAndNeverFollowsALink) {
    Open(HX_MODEL_6132);
    const auto path = File("old.dump");
    { std::ofstream(path) << std::string(3000000, 'x'); }
    ::chmod(path.c_str(), 0644);
    // The old file was longer than the dump and readable by others, so the size and mode below
    // show that neither its tail nor its permissions survive.
    ASSERT_EQ(HXDumpNVRAMFlash(kHandle, path.c_str()), 0u);
    EXPECT_EQ(ReadFile(path).size(), 2099200u);
    EXPECT_EQ(Mode(path), 0600u);

    const auto target = File("target");
    { std::ofstream(target) << "keep"; }
    const auto link = File("link.dump");
    std::filesystem::create_symlink(target, link);
    // Cleared so that the journal can prove the order: the file is opened before the adapter is
    // asked for anything.
    port_->ClearJournal();
    EXPECT_EQ(HXDumpNVRAMFlash(kHandle, link.c_str()), HX_STATUS_FILE_ERROR);
    // The four bytes of the target are still there, so the link was refused before anything was
    // truncated.
    EXPECT_EQ(ReadFile(target).size(), 4u);
    EXPECT_TRUE(port_->Requests().empty()) << "nothing read for a file that cannot be written";

    const auto missing = File("no-such-folder/x.dump");
    EXPECT_EQ(HXDumpNVRAMFlash(kHandle, missing.c_str()), HX_STATUS_FILE_ERROR);
    // A missing folder is an error and isn't created on the way.
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    EXPECT_EQ(HXDumpNVRAMFlash(kHandle, nullptr), HX_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HXDumpNVRAMFlash(99, path.c_str()), HX_STATUS_INVALID_HANDLE);
}

TEST_F(DumpTest, FailedChunkEndsTheDumpWithItsStatusAndKeepsWhatWasWritten) {
    Open(HX_MODEL_6B42);
    hxsim::FaultRule rule;
    rule.action = "reply";
    rule.port = 0;
    rule.command = INT_CC_GET_DATA;
    rule.dataOffset = 8;
    // 0x18000 is 3 x 32768, so chunks 0, 1 and 2 succeed and the fourth read fails. Those three
    // are what the file must still hold afterwards.
    rule.dataWord = HX_DATA_RAW_FLASH | 0x18000;  // chunk 3
    rule.status = 1;
    port_->AddFault(rule);
    const auto path = File("partial.dump");
    EXPECT_NE(HXDumpNVRAMFlash(kHandle, path.c_str()), 0u);
    EXPECT_EQ(ReadFile(path).size(), 3u * 32768);
}

TEST_F(DumpTest, ProgressReachesTheWholeLength) {
    Open(HX_MODEL_6110);
    struct Seen {
        HX_UINT32 last = 0, total = 0, calls = 0;
        bool rising = true;
    } seen;
    // The lambda captures nothing, so that it can be passed as a plain callback; its state comes
    // through the context pointer.
    auto progress = [](HX_UINT32 done, HX_UINT32 total, void* context) {
        auto* s = static_cast<Seen*>(context);
        // Has to run before last is updated, or done would be compared with itself. Once false it
        // stays false, and a repeated value counts as a failure as well.
        s->rising = s->rising && done > s->last;
        s->last = done, s->total = total, ++s->calls;
    };
    const auto path = File("progress.dump");
    ASSERT_EQ(HXDumpNVRAMFlashWithProgress(kHandle, path.c_str(), progress, &seen), 0u);
    EXPECT_TRUE(seen.rising);
    // In pieces of at most 16 KiB the file takes more than 128 of them, so over 100 calls means
    // that progress comes along the way and not just at the end.
    EXPECT_GT(seen.calls, 100u);
    EXPECT_EQ(seen.last, 2097664u);
    EXPECT_EQ(seen.total, 2097664u);
}

TEST_F(DumpTest, TraceOfAFlashDumpMasksTheChapRegion) {
    // Two models, because the CHAP table is reached differently: as an area of its own on the
    // 6110, and inside the raw flash on the 6B42.
    for (HX_UINT32 model : {HX_MODEL_6110, HX_MODEL_6B42}) {
        Open(model);
        WriteChapSecret();
        // Starts after the CHAP entry was written, so the lines searched below come from the dump.
        test::TraceCapture trace(HX_TRACE_LEVEL_MASK);
        const auto path = File("traced.dump");
        ASSERT_EQ(HXDumpNVRAMFlash(kHandle, path.c_str()), 0u);
        EXPECT_TRUE(Contains(ReadFile(path), kSecret)) << "the file is a faithful image";
        std::string text;
        for (const auto& line : trace.RawLines()) text += line;
        // Searches for the first eight characters, so a secret shown in part is caught too.
        EXPECT_EQ(text.find(kSecret.substr(0, 8)), std::string::npos) << std::hex << model;
        EXPECT_EQ(text.find(" 44 75 6d 70 65 64"), std::string::npos) << "the secret's bytes in hex";
        // Keeps the two checks above from passing on a trace that dumped no data.
        EXPECT_NE(text.find("Length Showing"), std::string::npos) << "other data is dumped";
        if (model == HX_MODEL_6B42) {
            // In raw flash the region is masked byte by byte, while the data around it stays
            // readable.
            EXPECT_NE(text.find(" ** ** **"), std::string::npos);
        }
    }
}

TEST_F(DumpTest, BootCodeDumpGoesToTheFileSet) {
    Open(HX_MODEL_6110);
    const auto path = File("bootcode.bin");
    ASSERT_EQ(HXSetBootcodeDumpFile(path.c_str()), 0u);
    ASSERT_EQ(HXdumpBootcode(kHandle), 0u);
    const auto bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 131072u);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(bytes[0], 0x55);
    EXPECT_EQ(bytes[1], 0xAA);
    const auto reads = port_->Passthrus(HX_DATA_BOOTCODE, false);
    // 131072 bytes in reads of 16384 make eight, each with its own offset.
    ASSERT_EQ(reads.size(), 8u);
    for (std::size_t k = 0; k < reads.size(); ++k) EXPECT_EQ(reads[k].offsetWord, HX_DATA_BOOTCODE | (k * 16384));

    // Setting a path in a missing folder succeeds; the error appears when the dump tries to create
    // the file.
    ASSERT_EQ(HXSetBootcodeDumpFile(File("missing/bootcode.bin").c_str()), 0u);
    EXPECT_EQ(HXdumpBootcode(kHandle), 1u) << "the file could not be created";
    // The path outlives the call that set it, so the test doesn't leave one into its temporary
    // folder behind.
    ASSERT_EQ(HXSetBootcodeDumpFile(nullptr), 0u);
}

}  // namespace
}  // namespace hxm::dumptest

namespace hxm::dumptest {
namespace {

// Both ports of a two-port first-series board open as entries 1 and 2: the
// dump of either port holds each port's own initialize-firmware block and
// target entries, read through that port's handle.
TEST(DumpPartner, EachPortsAreasComeFromItsOwnHandle) {
    // The adapter table is global, so it is reset here and again at the end to keep entries 1 and
    // 2 from reaching other tests.
    InitGlobalDevice();
    hxsim::fw::RegisterAdapterKind();
    nlohmann::json ports = nlohmann::json::array();
    for (int p = 0; p < 2; ++p) {
        ports.push_back({{"number", p},
                         {"driver", "vna61xx"},
                         {"interrupt", 11},
                         {"kind", hxsim::fw::kKindAdapter},
                         {"model", "vna6122"},
                         {"boardPort", p},
                         {"serialNumber", "FS61PAIR0001"}});
    }
    test::InProcessSim sim(nlohmann::json{{"ports", ports}});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // Handle 1 stands for port 0 and handle 2 for port 1; the loops below rely on this shift by
    // one.
    test::ScopedTableEntry first(1, 0), second(2, 1);
    ASSERT_TRUE(first.ok() && second.ok());
    for (HX_UINT32 h : {1u, 2u}) {
        globalDevice[h].hbaModel = HX_MODEL_6122;
        // Both entries get the serial number that both simulated ports carry, which marks them as
        // one board. DumpPartnerPort is asked about them after this is in place.
        std::strncpy(globalDevice[h].SerialNum, "FS61PAIR0001", sizeof globalDevice[h].SerialNum - 1);
        // A marker of the port in its flash initialize-firmware block.
        const std::string marker = "port-of-handle-" + std::to_string(h);
        ASSERT_EQ(SetDataPassthru(h, HX_DATA_INITFW_FLASH | 0x4000, static_cast<HX_UINT32>(marker.size()), 0, 0,
                                  marker.data()),
                  0u);
    }
    EXPECT_EQ(DumpPartnerPort(1), 2u);
    EXPECT_EQ(DumpPartnerPort(2), 1u);

    test::TempDir dir("hxm_dump_pair");
    for (HX_UINT32 h : {1u, 2u}) {
        sim.ClearJournal();
        const auto path = dir.path() / ("pair" + std::to_string(h));
        ASSERT_EQ(HXDumpNVRAMFlash(h, path.c_str()), 0u);
        const auto bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), 2099200u);
        const std::size_t ifcb = 2048 + 131072 + 393216 + 131072;
        // Both markers are looked for in the dump of either handle. A dump that read its own port
        // twice would show the same marker in both places.
        for (HX_UINT32 port : {0u, 1u}) {
            const std::string marker = "port-of-handle-" + std::to_string(port + 1);
            // Port 1's marker is expected at 657408 + 32768 + 16384 = 706560.
            const auto at = static_cast<std::ptrdiff_t>(ifcb + port * 32768 + 0x4000);
            EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + static_cast<std::ptrdiff_t>(marker.size())),
                      marker)
                << "dump of handle " << h << ", port " << port;
        }
        std::set<std::uint32_t> ddbPorts;
        for (const auto& e : sim.Journal()) {
            // The size is checked first because the offset word ends 12 bytes into the request
            // data, and shorter requests are in the journal as well.
            if (e.request.size() >= HX_IOCTL_DATA_OFFSET + 12 &&
                (LoadLe32(e.request.data(), HX_IOCTL_DATA_OFFSET + 8) & 0xFF000000u) == HX_DATA_DDB_FLASH)
                ddbPorts.insert(e.port);
        }
        // A set of one port would mean that both parts of the target entries were read through the
        // same handle.
        EXPECT_EQ(ddbPorts, (std::set<std::uint32_t>{0, 1}));
    }
    InitGlobalDevice();
}

}  // namespace
}  // namespace hxm::dumptest
