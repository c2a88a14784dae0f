// Raw flash writes and their commit options, as NOR flash takes them: the
// first chunk of a sector erases it, nothing is programmed until a commit, a
// commit survives a restart, small writes keep their neighbours, and an
// injected power loss programs only the first bytes of the write in progress
// and leaves the rest of what it erased erased.
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

constexpr std::uint32_t kRaw = 0x8E000000;
constexpr std::uint32_t kAddress = 0x100000;  // inside the Gen2 firmware region

class RawFlash : public testing::Test {
protected:
    void SetUp() override { Start(); }
    void Start() {
        adapter_.reset();
        adapter_ = MakeAdapterFor("vne6b42", dir_.path(), 2, 0, &faults_);
        ASSERT_TRUE(adapter_);
    }
    Reply Write(std::uint32_t address, const std::vector<std::uint8_t>& data, std::uint32_t options) {
        return Passthru(*adapter_, true,
                        Record(Form::Form64, kRaw | address, static_cast<std::uint32_t>(data.size()), options, data));
    }
    // Reads in chunks of the 64 form's 32 KB.
    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t done = 0; done < length;) {
            const std::uint32_t n = std::min<std::uint32_t>(length - done, 0x8000);
            const auto reply = Passthru(*adapter_, false, Record(Form::Form64, kRaw | (address + done), n));
            EXPECT_EQ(reply.status, 0u);
            if (reply.status != 0) return std::vector<std::uint8_t>(length, 0);
            const auto data = ReplyData(reply, Form::Form64, n);
            out.insert(out.end(), data.begin(), data.end());
            done += n;
        }
        return out;
    }

    hxm::test::TempDir dir_{"hxm_simfw_flash"};
    FaultInjector faults_;
    std::unique_ptr<Adapter> adapter_;
};

bool AllErased(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](auto v) { return v == 0xFF; });
}

TEST_F(RawFlash, WriteWithoutCommitLeavesItsSectorErased) {
    const auto neighbour = Read(kAddress + 0x10000, 0x100);
    const std::vector<std::uint8_t> chunk(0x8000, 0x5A);
    ASSERT_EQ(Write(kAddress, chunk, kFlashOptionStart).status, 0u);
    EXPECT_TRUE(AllErased(Read(kAddress, 0x10000))) << "the first chunk of a sector erases the whole sector";
    EXPECT_TRUE(adapter_->flash().WriteOpen());
    Start();  // the adapter restarts before the commit
    EXPECT_TRUE(AllErased(Read(kAddress, 0x10000)));
    // A new start drops what the first write left uncommitted.
    ASSERT_EQ(Write(kAddress, chunk, kFlashOptionStart).status, 0u);
    const std::vector<std::uint8_t> other(0x100, 0x11);
    ASSERT_EQ(Write(kAddress + 0x10000, other, kFlashOptionStart | kFlashOptionCommit).status, 0u);
    EXPECT_TRUE(AllErased(Read(kAddress, 0x8000)));
    EXPECT_EQ(Read(kAddress + 0x10000, 0x100), other);
    EXPECT_NE(neighbour, other);
}

TEST_F(RawFlash, SmallWritesKeepTheirNeighbours) {
    // One 512-byte record in the middle of a block and a sector: everything
    // around it keeps its bytes once the write is committed.
    const auto before = Read(kAddress, 0x10000);
    const std::vector<std::uint8_t> record(0x200, 0x42);
    ASSERT_EQ(Write(kAddress + 0x3200, record, kFlashOptionStart | kFlashOptionCommit).status, 0u);
    auto expected = before;
    std::copy(record.begin(), record.end(), expected.begin() + 0x3200);
    EXPECT_EQ(Read(kAddress, 0x10000), expected);
}

TEST_F(RawFlash, CommittedSectorSurvivesARestart) {
    // Two 32 KB chunks of a 64 KB sector (options 1, then 2), then a last
    // 32 KB chunk of a write (options 3), as a region write sends them.
    std::vector<std::uint8_t> a(0x8000), b(0x8000, 0xC3), c(0x8000, 0x3C);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(Write(kAddress, a, kFlashOptionStart).status, 0u);
    ASSERT_EQ(Write(kAddress + 0x8000, b, kFlashOptionCommit).status, 0u);
    ASSERT_EQ(Write(kAddress + 0x10000, c, kFlashOptionStart | kFlashOptionCommit).status, 0u);
    Start();
    EXPECT_EQ(Read(kAddress, 0x8000), a);
    EXPECT_EQ(Read(kAddress + 0x8000, 0x8000), b);
    EXPECT_EQ(Read(kAddress + 0x10000, 0x8000), c);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "port2.flash"));
}

TEST_F(RawFlash, CommitWithoutStartCommitsTheChunkAlone) {
    const std::vector<std::uint8_t> chunk(0x40, 0x99);
    ASSERT_EQ(Write(kAddress, chunk, kFlashOptionCommit).status, 0u);
    EXPECT_EQ(Read(kAddress, 0x40), chunk);
}

TEST_F(RawFlash, AddressesBeyondTheFlashFailWithFlashError12) {
    const auto size = static_cast<std::uint32_t>(adapter_->flash().size());
    auto reply = Passthru(*adapter_, false, Record(Form::Form64, kRaw | (size - 0x10), 0x20));
    EXPECT_EQ(reply.status, drv::kError);
    EXPECT_EQ(reply.driverErrorCode, kFlashErrorAddress);
    reply = Write(size - 0x10, std::vector<std::uint8_t>(0x20, 0), kFlashOptionStart | kFlashOptionCommit);
    EXPECT_EQ(reply.driverErrorCode, kFlashErrorAddress);
    // The whole flash reads through type 0x8C too, and refuses a write.
    EXPECT_EQ(ReplyData(Passthru(*adapter_, false, Record(Form::Form64, 0x8C000000 | kAddress, 0x40)), Form::Form64,
                        0x40),
              Read(kAddress, 0x40));
    EXPECT_EQ(Passthru(*adapter_, true, Record(Form::Form64, 0x8C000000, 4)).status, drv::kInvalidParameter);
}

TEST_F(RawFlash, PowerLossProgramsOnlyTheFirstBytesOfTheWriteInProgress) {
    const auto before = Read(kAddress, 0x10000);
    FaultRule rule;
    rule.action = kActionFlashPowerLoss;
    rule.args = {{"after", 0x9000}, {"addressFrom", kAddress + 0x8000}, {"addressTo", kAddress + 0xFFFF}};
    faults_.Add(rule);
    const std::vector<std::uint8_t> a(0x8000, 0xA1), b(0x8000, 0xB2);
    // The first chunk is outside the rule's addresses and is held for the commit.
    ASSERT_EQ(Write(kAddress, a, kFlashOptionStart).status, 0u);
    const auto lost = Write(kAddress + 0x8000, b, kFlashOptionCommit);
    EXPECT_EQ(lost.status, drv::kError);
    EXPECT_EQ(lost.driverErrorCode, kFlashErrorIncomplete);
    EXPECT_TRUE(faults_.Rules().empty());
    Start();
    const auto after = Read(kAddress, 0x10000);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + 0x8000, after.begin() + 0x9000, [](auto v) { return v == 0xB2; }));
    EXPECT_TRUE(AllErased(std::vector<std::uint8_t>(after.begin() + 0x9000, after.end())))
        << "what the sector erase took and the write did not give back stays erased";
    EXPECT_NE(before, after);
}

TEST(Gen1Flash, RawFlashIsErasedAndWritable) {
    auto adapter = MakeAdapterFor("vna6132", {});
    EXPECT_EQ(adapter->flash().size(), kGen1FlashSize);
    const std::vector<std::uint8_t> chunk(0x100, 0x42);
    ASSERT_EQ(Passthru(*adapter, true, Record(Form::Legacy16K, kRaw | 0x1000, 0x100, 3, chunk)).status, 0u);
    EXPECT_EQ(ReplyData(Passthru(*adapter, false, Record(Form::Legacy16K, kRaw | 0x1000, 0x104)), Form::Legacy16K,
                        0x104),
              [&] {
                  auto v = chunk;
                  v.insert(v.end(), 4, 0xFF);
                  return v;
              }());
}

}  // namespace
}  // namespace hxsim::fw::test
