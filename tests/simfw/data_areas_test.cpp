// The data areas behind the passthru data types: what each type answers, what
// it refuses, and which areas keep what was written across a restart.
#include "simfw/simfw_support.h"

namespace hxsim::fw::test {
namespace {

struct TypeCase {
    std::uint8_t type;
    bool readable;
    bool writable;
};

// Every data type the library names (0x83, 0x8D and 0x8E have their own tests)
// and one it does not.
const TypeCase kTypes[] = {
    {0x00, true, true},  {0x01, true, true},  {0x02, true, true},  {0x03, true, true},   {0x04, true, true},
    {0x06, true, true},  {0x07, true, true},  {0x08, true, false}, {0x0D, true, true},   {0x14, true, true},
    {0x81, true, false}, {0x88, true, false}, {0x89, true, false}, {0x8A, true, true},   {0x8C, true, false},
    {0x9A, true, true},  {0x05, false, false}, {0x42, false, false},
};

// On a Gen1 adapter, where every type is a plain area (later series keep
// the flash target entries in a flash region).
class DataTypes : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        adapter_ = MakeAdapterFor("vna6122", {});
        ASSERT_TRUE(adapter_);
    }
    std::unique_ptr<Adapter> adapter_;
};

TEST_P(DataTypes, EachTypeReadsWritesOrIsRefused) {
    const Form form = GetParam();
    const std::vector<std::uint8_t> pattern = {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    for (const auto& c : kTypes) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << unsigned(c.type));
        const std::uint32_t word = static_cast<std::uint32_t>(c.type) << 24 | 0x40;
        const auto get = Passthru(*adapter_, false, Record(form, word, 8));
        EXPECT_EQ(get.status, c.readable ? drv::kSuccess : drv::kInvalidParameter);
        const auto set = Passthru(*adapter_, true, Record(form, word, 8, 0, pattern));
        EXPECT_EQ(set.status, c.writable ? drv::kSuccess : drv::kInvalidParameter);
        if (!c.writable) continue;
        const auto back = Passthru(*adapter_, false, Record(form, word, 8));
        EXPECT_EQ(ReplyData(back, form, 8), pattern);
    }
}

TEST_P(DataTypes, OffsetsBeyondAnAreaAreRefused) {
    const Form form = GetParam();
    // The firmware detail record has 256 bytes: its last 16 read, one more not.
    EXPECT_EQ(Passthru(*adapter_, false, Record(form, 0x81000000 | 240, 16)).status, drv::kSuccess);
    EXPECT_EQ(Passthru(*adapter_, false, Record(form, 0x81000000 | 241, 16)).status, drv::kInvalidParameter);
    // Target entry 511 of 512 is the last one in adapter memory.
    EXPECT_EQ(Passthru(*adapter_, false, Record(form, 0x9A000000 | 511 * 512, 512)).status, drv::kSuccess);
    EXPECT_EQ(Passthru(*adapter_, false, Record(form, 0x9A000000 | 512 * 512, 512)).status, drv::kInvalidParameter);
}

INSTANTIATE_TEST_SUITE_P(Forms, DataTypes, testing::Values(Form::Legacy16K, Form::Form64));

TEST(FirmwareDetail, RecordCarriesVersions) {
    auto adapter = MakeAdapterFor("vne6b42", {});
    const auto data = ReplyData(Passthru(*adapter, false, Record(Form::Form64, 0x81000000, 256)), Form::Form64, 256);
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(hxm::LoadLe16(data.data(), 0), 5);
    EXPECT_EQ(hxm::LoadLe16(data.data(), 2), 2);
    EXPECT_EQ(hxm::LoadLe16(data.data(), 4), 12);
    EXPECT_EQ(hxm::LoadLe16(data.data(), 64), 1);   // iSCSI version 1.00
    EXPECT_EQ(hxm::LoadLe16(data.data(), 66), 0);
    EXPECT_EQ(hxm::LoadLe16(data.data(), 68), 4);   // flash package 4.1.23
    EXPECT_EQ(hxm::LoadLe16(data.data(), 72), 23);
}

// The firmware-image read: a Gen2 adapter takes the 16400-byte record in the
// 64 layout; the Selector picks the area and comes back as 1, 2 or (for the
// short system information) 1.
struct ImageAreaCase {
    const char* model;
    Form form;
    std::uint32_t selector;
    std::uint32_t type;
    std::uint32_t length;
    std::uint32_t status;
    std::uint32_t replySelector;
};

class FirmwareImageArea : public testing::TestWithParam<ImageAreaCase> {};

TEST_P(FirmwareImageArea, SelectorPicksTheArea) {
    const auto& c = GetParam();
    auto adapter = MakeAdapterFor(c.model, {});
    const auto reply = Passthru(*adapter, false, Record(c.form, c.type, c.length, 0, {}, c.selector));
    ASSERT_EQ(reply.status, c.status);
    if (c.status != drv::kSuccess) return;
    EXPECT_EQ(hxm::LoadLe32(reply.data.data(), 0), c.replySelector);
    const auto data = ReplyData(reply, c.form, c.length);
    if (c.type == 0x03000000) {
        EXPECT_EQ(Text(data, 12, 16), adapter->config().board.serialNumber.substr(0, 15));
    } else {
        EXPECT_EQ(Text(data, 16, 4), "VRNL");
        EXPECT_EQ(data[96], 'v');
        EXPECT_EQ(Text(data, 97, 31).substr(0, 2), adapter->config().generation() == Generation::Gen1 ? "03" : "05");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, FirmwareImageArea,
    testing::Values(ImageAreaCase{"vna6132", Form::Legacy16K, 1, 0x07000000, 16384, drv::kSuccess, 1},
                    ImageAreaCase{"vna6132", Form::Legacy16K, 2, 0x01000000, 16384, drv::kSuccess, 2},
                    ImageAreaCase{"vna6132", Form::Legacy16K, 3, 0x03000000, 132, drv::kSuccess, 1},
                    ImageAreaCase{"vne6b42", Form::Layout64In16K, 1, 0x07000000, 16384, drv::kSuccess, 1},
                    ImageAreaCase{"vne6b42", Form::Layout64In16K, 2, 0x01000000, 16384, drv::kSuccess, 2},
                    ImageAreaCase{"vne6d42", Form::Layout64In16K, 3, 0x03000000, 132, drv::kSuccess, 1},
                    ImageAreaCase{"vna6132", Form::Legacy16K, 4, 0x07000000, 16384, drv::kInvalidParameter, 0},
                    ImageAreaCase{"vne6b42", Form::Layout64In16K, 3, 0x07000000, 16384, drv::kInvalidParameter, 0}));

TEST(ImageAreaWrite, FirstChunkErasesTheImageAndLaterChunksAdd) {
    // A Gen1 firmware download: option 1 on the first chunk, 0 in between,
    // 2 on the last; what the old image held past the new one reads erased.
    auto adapter = MakeAdapterFor("vna6110", {});
    const std::vector<std::uint8_t> chunk(16384, 0x3C);
    ASSERT_EQ(Passthru(*adapter, true, Record(Form::Legacy16K, 0x07000000, 16384, 1, chunk)).status, 0u);
    ASSERT_EQ(Passthru(*adapter, true, Record(Form::Legacy16K, 0x07000000 | 16384, 16384, 2, chunk)).status, 0u);
    const auto& image = adapter->areas().Bytes(area::kFwImage1);
    EXPECT_EQ(image[0], 0x3C);
    EXPECT_EQ(image[32767], 0x3C);
    EXPECT_EQ(image[32768], 0xFF);
    EXPECT_EQ(image.back(), 0xFF);
}

TEST(ImageAreaWrite, CopyFirmwareFlashCopiesOneImageOverTheOther) {
    auto adapter = MakeAdapterFor("vna6132", {});
    const std::vector<std::uint8_t> chunk(64, 0x77);
    ASSERT_EQ(Passthru(*adapter, true, Record(Form::Legacy16K, 0x07000000, 64, 1, chunk)).status, 0u);
    std::vector<std::uint8_t> direction(4, 0);
    EXPECT_EQ(Send(*adapter, INT_CC_COPY_FW_FLASH, 0, direction, 0).status, 0u);
    EXPECT_EQ(adapter->areas().Bytes(area::kFwImage2), adapter->areas().Bytes(area::kFwImage1));
    direction[0] = 7;
    EXPECT_EQ(Send(*adapter, INT_CC_COPY_FW_FLASH, 0, direction, 0).status, drv::kInvalidParameter);
}

TEST(AreaPersistence, FlashAreasSurviveARestartMemoryAreasDoNot) {
    hxm::test::TempDir dir("hxm_simfw_areas");
    const std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        auto adapter = MakeAdapterFor("vna6122", dir.path(), 4);
        for (std::uint32_t word : {0x04000000u, 0x9A000000u, 0x06000000u | 728, 0x8A000000u | 0x600})
            ASSERT_EQ(Passthru(*adapter, true, Record(Form::Form64, word, 8, 0, block)).status, 0u);
    }
    auto again = MakeAdapterFor("vna6122", dir.path(), 4);
    auto read = [&](std::uint32_t word) {
        return ReplyData(Passthru(*again, false, Record(Form::Form64, word, 8)), Form::Form64, 8);
    };
    EXPECT_EQ(read(0x04000000), block);          // flash initialize-firmware block
    EXPECT_EQ(read(0x06000000 | 728), block);    // CHAP entry 2
    EXPECT_EQ(read(0x8A000000 | 0x600), block);  // flash target entry 3
    EXPECT_EQ(read(0x9A000000), std::vector<std::uint8_t>(8, 0));  // adapter memory starts over
    // Another port of the folder has state files of its own.
    auto other = MakeAdapterFor("vna6122", dir.path(), 5);
    EXPECT_EQ(ReplyData(Passthru(*other, false, Record(Form::Form64, 0x8A000000 | 0x600, 8)), Form::Form64, 8),
              std::vector<std::uint8_t>(8, 0));
}

}  // namespace
}  // namespace hxsim::fw::test
