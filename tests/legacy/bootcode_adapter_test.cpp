// Boot code on first-series simulated adapters: the image search and read,
// HXChecksumBootCode over sound and broken boot code areas, HXEraseBootCode,
// and boot code files written through HXUpdateiSCSIFW (checks, rewrites,
// the bytes written and the read-back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ground/core_alloc.h"
#include "ground/le.h"
#include "legacy/bootcode_image.h"
#include "legacy/fw_download.h"
#include "legacy_fixture.h"
#include "sim/image/bootcode_chain.h"

namespace hxm::legacytest {
namespace {

using hxsim::image::BuildBootcodeVariant;
using hxsim::image::BuildRomChain;
using hxsim::image::Gen1ChainPlan;
using hxsim::image::RomImagePlan;

// Drives the boot code entry points against simulated ports and judges them by the returned
// status, the journal of requests the port saw and the bytes left in flash. Plant fills the area
// and then clears the journal, so BootcodeReads and Written later see just what the call under
// test sent. The update tests go the other way: a chain is saved to a file, the update rewrites
// and sends it, and Written joins the chunks again for comparison. A set-up call that sends
// requests of its own has to run before the journal is cleared.
constexpr std::uint32_t kDriverError = 1;
// Byte offset, inside a request, of the word that port.Fail compares. That word joins the area in
// its top byte with the position in the area, so a failure can be aimed at one chunk.
constexpr std::uint32_t kTypeOffsetAt = 8;

// An unknown name gives empty bytes and no failure here, so it shows only through the expectations
// of the test that uses it.
Bytes Variant(const char* name, std::uint16_t model) { return BuildBootcodeVariant(name, model).value_or(Bytes{}); }

// Puts bytes into the boot code area as they stand (the first chunk erases the area).
void Plant(LegacyPort& port, const Bytes& bytes) {
    // Room for a full chunk of 16384 bytes plus 16 more for the request words; reused for every
    // chunk.
    std::vector<std::uint8_t> record(16400);
    // Rounds up so that a short tail gets its own chunk: 18432 bytes give (18432 + 16383) / 16384
    // = 2 chunks, of 16384 and 2048 bytes. Empty input gives 0 chunks and leaves the area
    // untouched.
    const std::size_t count = (bytes.size() + 16383) / 16384;
    for (std::size_t i = 0; i < count; ++i) {
        ChunkRequest chunk;
        chunk.requestType = kRequestBootcode;
        chunk.length = static_cast<HX_UINT32>(std::min<std::size_t>(16384, bytes.size() - i * 16384));
        chunk.target = HX_DATA_BOOTCODE + static_cast<HX_UINT32>(i * 16384);
        chunk.data = bytes.data() + i * 16384;
        chunk.commit = ChunkCommitOption(i, count);
        StoreLe32(record.data(), 0, kRequestBootcode);
        // A failed assertion returns from Plant only: the calling test goes on with the area
        // partly written and the journal not cleared.
        ASSERT_EQ(vnutil_setFlashImage(port.handle(), record.data(), chunk), 0u);
    }
    port.ClearJournal();
}

std::vector<Sent> BootcodeReads(LegacyPort& port) {
    std::vector<Sent> out;
    // The low 24 bits are the position inside the area and are masked off, so reads at any boot
    // code offset are kept and reads of other areas are dropped.
    for (auto& s : port.Requests(INT_CC_GET_DATA))
        if ((s.offsetWord & 0xFF000000u) == HX_DATA_BOOTCODE) out.push_back(std::move(s));
    return out;
}

// The status depends on where the walk breaks. Without a usable first header the area counts as
// not loaded; once one image was found, a broken or missing later one is a checksum error.
TEST(BootcodeOnAdapter, ChecksumOfEveryImageOfTheArea) {
    RomImagePlan x86;
    x86.deviceId = 0x6110;
    RomImagePlan zero = x86;
    // The header claims 0 units while 4096 bytes are really built, so the walk cannot step over
    // this image.
    zero.lengthUnits = 0;
    zero.builtSize = 4096;
    zero.last = true;
    struct Case {
        const char* name;
        Bytes area;
        HX_UINT32 expected;
    };
    const Case cases[] = {
        {"sound chain", Variant("chain", 0x6110), 0},
        {"single image", Variant("single", 0x6110), 0},
        {"second image does not sum to 0", Variant("bad-checksum", 0x6110), HX_STATUS_BOOTCODE_CHECKSUM},
        {"chain without last bit: erased flash after it", Variant("no-last-bit", 0x6110), HX_STATUS_BOOTCODE_CHECKSUM},
        {"zero-length image after a sound one", BuildRomChain(std::vector<RomImagePlan>{x86, zero}),
         HX_STATUS_BOOTCODE_CHECKSUM},
        {"zeroed area", Bytes(65536, 0), HX_STATUS_BOOTCODE_NOT_LOADED},
        {"zero-length first image", Variant("zero-length", 0x6110), HX_STATUS_BOOTCODE_NOT_LOADED},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        Plant(port, c.area);
        EXPECT_EQ(HXChecksumBootCode(port.handle()), c.expected) << c.name;
        // A status alone could come from an early refusal; the reads prove that the area was
        // looked at.
        EXPECT_FALSE(BootcodeReads(port).empty()) << c.name;
    }
}

// For each position the walk starts again at image 0, because the place of an image follows from
// the lengths before it. That gives 1 + 2 + 3 = 6 header reads and 1 + 3 + 1 = 5 chunk reads, 11
// in all.
TEST(BootcodeOnAdapter, ReadsHeadersThenImagesInChunksWithPauses) {
    LegacyPort port("vna6110", 0x6110);
    auto plans = Gen1ChainPlan(0x6110);
    // 80 * 512 = 40960 bytes are read as 16384 + 16384 + 8192, and the third image moves to 8192 +
    // 40960 = 49152.
    plans[1].lengthUnits = 80;  // 40 KiB: three chunks
    const Bytes chain = BuildRomChain(plans);
    Plant(port, chain);
    // Taken after Plant, so that pauses made while writing, if there are some, stay out of the
    // difference.
    const std::uint64_t slept = hxm_osd_virtual_slept_ms();
    ASSERT_EQ(HXChecksumBootCode(port.handle()), 0u);
    const auto reads = BootcodeReads(port);
    // Position p: the headers of images 0..p (120 bytes each), then image p in chunks.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0, 120},          {0, 8192},                                                     // image 0
        {0, 120},          {8192, 120},   {8192, 16384}, {24576, 16384}, {40960, 8192},   // image 1
        {0, 120},          {8192, 120},   {49152, 120},  {49152, 6144},                   // image 2
    };
    ASSERT_EQ(reads.size(), expected.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].offsetWord, HX_DATA_BOOTCODE + expected[i].first) << i;
        EXPECT_EQ(reads[i].dataLen, expected[i].second) << i;
    }
    EXPECT_EQ(hxm_osd_virtual_slept_ms() - slept, 5u * 100) << "100 ms after each image chunk";

    port.ClearJournal();
    // With this mask bit set the same walk must leave the virtual clock unmoved. It is set after
    // the timed run, which needs the pauses.
    ScopedMask2 noSleep(0x40);
    const std::uint64_t before = hxm_osd_virtual_slept_ms();
    ASSERT_EQ(HXChecksumBootCode(port.handle()), 0u);
    EXPECT_EQ(hxm_osd_virtual_slept_ms(), before);
}

// A found image that ends the chain returns kBootcodeLastImage, not 0, and still hands out its
// bytes, so a nonzero status is not by itself a failure. A criterion of -1 is not used.
TEST(BootcodeOnAdapter, ImageByPositionOrType) {
    LegacyPort port("vna6110", 0x6110);
    const Bytes chain = Variant("chain", 0x6110);
    Plant(port, chain);
    struct Case {
        HX_INT32 type;
        HX_INT32 alt;
        HX_INT32 position;
        HX_UINT32 expected;
        std::size_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {-1, -1, 0, 0, 0, 8192},
        {-1, -1, 2, kBootcodeLastImage, 12288, 6144},
        {3, -1, -1, kBootcodeLastImage, 12288, 6144},
        {7, 1, -1, 0, 8192, 4096},  // the alternative type
        {-1, -1, 3, kBootcodeNotHeader, 0, 0},
        {5, -1, -1, kBootcodeNotHeader, 0, 0},
    };
    for (const auto& c : cases) {
        HX_UINT8* image = nullptr;
        HX_UINT32 length = 0;
        HX_UINT32 search = 0;
        const HX_UINT32 rc =
            vnutil_GetBootCodeImage(port.handle(), &image, &length, c.type, c.alt, c.position, &search);
        EXPECT_EQ(rc, c.expected) << c.type << "/" << c.position;
        if (c.length != 0) {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(Bytes(image, image + length), Bytes(chain.begin() + c.offset, chain.begin() + c.offset + c.length));
            // A returned image belongs to the caller and goes back through CoreFree.
            CoreFree(image);
        } else {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(search, kBootcodeNotFound);
        }
    }
    // With type, alternative and position all -1 there is nothing to search for. The journal is
    // cleared first because the cases above did read.
    port.ClearJournal();
    HX_UINT8* image = nullptr;
    HX_UINT32 length = 0;
    EXPECT_EQ(vnutil_GetBootCodeImage(port.handle(), &image, &length, -1, -1, -1), kBootcodeNotHeader);
    EXPECT_TRUE(port.Requests().empty()) << "refused without reading";
}

TEST(BootcodeOnAdapter, ReadFailuresEndTheCheck) {
    LegacyPort port("vna6110", 0x6110);
    Plant(port, Variant("chain", 0x6110));
    // Offset 8192 is where the second image starts, so the first image has already been read when
    // the error comes. It must surface as a driver error, not as a bad checksum or an empty area.
    port.Fail(INT_CC_GET_DATA, kTypeOffsetAt, HX_DATA_BOOTCODE + 8192, kDriverError);
    EXPECT_EQ(HXChecksumBootCode(port.handle()), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(HXChecksumBootCode(0), HX_STATUS_INVALID_HANDLE);
}

TEST(BootcodeOnAdapter, EraseWritesFourChunksOfZeros) {
    LegacyPort port("vna6110", 0x6110);
    Plant(port, Variant("chain", 0x6110));
    ASSERT_EQ(HXEraseBootCode(port.handle()), 0u);
    const auto writes = port.Requests(INT_CC_SET_DATA);
    ASSERT_EQ(writes.size(), 4u);
    // The first chunk carries 1, the last 2 and those between 0, so the order of the four requests
    // matters.
    const std::uint32_t commits[] = {1, 0, 0, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].word0, 6u);
        EXPECT_EQ(writes[i].offsetWord, HX_DATA_BOOTCODE + i * 16384);
        EXPECT_EQ(writes[i].dataLen, 16384u);
        EXPECT_EQ(writes[i].options, commits[i]);
        EXPECT_EQ(writes[i].data, Bytes(16384, 0));
    }
    EXPECT_EQ(port.ReadArea(HX_DATA_BOOTCODE, 0, 65536), Bytes(65536, 0));
    // Zeros hold no 55 AA, so an erased area reads as not loaded rather than as damaged.
    EXPECT_EQ(HXChecksumBootCode(port.handle()), HX_STATUS_BOOTCODE_NOT_LOADED);
}

// The third chunk, at 32768, fails. The journal counts the failed request too, hence 3, and the
// fourth is not sent. The two chunks before it stay zeroed: nothing is rolled back.
TEST(BootcodeOnAdapter, EraseStopsAtTheFirstFailedChunk) {
    LegacyPort port("vna6110", 0x6110);
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_BOOTCODE + 2 * 16384, kDriverError);
    EXPECT_EQ(HXEraseBootCode(port.handle()), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_EQ(port.Requests(INT_CC_SET_DATA).size(), 3u);
    EXPECT_EQ(port.ReadArea(HX_DATA_BOOTCODE, 0, 32768), Bytes(32768, 0));
}

TEST(BootcodeOnAdapter, LaterSeriesReachOnlyTheFirstImageOfTheBootRegion) {
    LegacyPort port("vne6b42", 0x6B42);
    HX_BOOTCODE_HDR_VALS values;
    // A marker value: the 0 expected below can only have been written by the call.
    HX_UINT32 offset = 99;
    ASSERT_EQ(vnutil_GetBootcodeHeaderByTypeOrPosition(port.handle(), &values, -1, -1, 0, &offset), 0u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(vnutil_GetBootcodeHeaderByTypeOrPosition(port.handle(), &values, -1, -1, 1, &offset), kBootcodeNotFound);
    EXPECT_EQ(HXChecksumBootCode(port.handle()), 0u);
}

// The model is judged before anything is sent, so a refused erase leaves the flash as it was.
TEST(BootcodeOnAdapter, EraseIsForFirstSeriesOnly) {
    LegacyPort port("vne6b42", 0x6B42);
    EXPECT_EQ(HXEraseBootCode(port.handle()), HX_STATUS_MODEL_NOT_SUPPORTED);
    EXPECT_TRUE(port.Requests().empty());
}

// ---- Boot code files through the update ----------------------------------------

class BootcodeUpdateTest : public ::testing::Test {
protected:
    // The query sends requests of its own, so the journal is cleared afterwards. Call this before
    // the update, or the update's writes would be lost to Written. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    HX_CHIP_PROPERTY Chip(LegacyPort& port) {
        HX_CHIP_PROPERTY chip{};
        EXPECT_EQ(HXGetHbaDeviceChipPropertyiSCSI(port.handle(), &chip), 0u);
        port.ClearJournal();
        return chip;
    }
    Bytes Written(LegacyPort& port) {
        Bytes out;
        for (const auto& s : port.Requests(INT_CC_SET_DATA)) {
            if ((s.offsetWord & 0xFF000000u) != HX_DATA_BOOTCODE) continue;  // the chip property's own requests
            EXPECT_EQ(s.word0, 6u);
            // The size so far is the next offset due: after one full chunk the next request must
            // be at 16384. A gap, a repeat or a swapped pair fails here.
            EXPECT_EQ(s.offsetWord, HX_DATA_BOOTCODE + out.size());
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
        return out;
    }
    Files files;
};

TEST_F(BootcodeUpdateTest, A6122ChainIsRewrittenForThe6132AndReadBack) {
    LegacyPort port("vna6132", 0x6132);
    const HX_CHIP_PROPERTY chip = Chip(port);
    const Bytes file = Variant("level-70", 0x6132);
    const std::string path = files.Write("boot.bin", file);
    ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_BOOTCODE), 0u);

    const Bytes written = Written(port);
    // The rewrite changes bytes in place, so the length must stay the same.
    ASSERT_EQ(written.size(), file.size());
    EXPECT_EQ(port.ReadArea(HX_DATA_BOOTCODE, 0, static_cast<HX_UINT32>(written.size())), written);
    // The x86 image: the adapter's vendor ID, the 6132 identification, its model text.
    const std::size_t pcir = LoadLe16(written.data(), 0x18);
    EXPECT_EQ(LoadLe16(written.data(), 0x20), chip.SubVendorID);
    EXPECT_EQ(written[0x0B], '3');
    EXPECT_EQ(LoadLe16(written.data(), pcir + 6), 0x6132);
    // The written text is read up to its zero byte, while BoardType may fill its whole array
    // without one, hence strnlen.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data() + pcir + 0x20)),
              std::string(chip.BoardType, strnlen(chip.BoardType, sizeof chip.BoardType)));
    // Read back after the write: every image of the area was checked.
    EXPECT_FALSE(BootcodeReads(port).empty());
    EXPECT_EQ(HXChecksumBootCode(port.handle()), 0u);
}

TEST_F(BootcodeUpdateTest, AChainThatNeedsNoChangeIsWrittenAsItIs) {
    LegacyPort port("vna6110", 0x6110);
    const HX_CHIP_PROPERTY chip = Chip(port);
    auto plans = Gen1ChainPlan(0x6110);
    for (auto& s : plans) s.romVendorId = chip.SubVendorID;
    plans.erase(plans.begin() + 1);  // no all-model FCode image
    // Index 1 is the former third image now that the second has been erased, so this line has to
    // follow the erase.
    plans[1].deviceId = 0x6110;      // nor an all-model EFI image
    const Bytes file = BuildRomChain(plans);
    const std::string path = files.Write("boot.bin", file);
    ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_BOOTCODE), 0u);
    // Board identifier 4 would bring in the board model text and change the file, so the exact
    // comparison below needs another board.
    ASSERT_NE(chip.BoardID, 4);
    EXPECT_EQ(Written(port), file);
    EXPECT_EQ(Files::Read(path), file) << "the caller's file is left alone";
}

// The text is the first letter of the board type followed by MC; a type starting with V gives VMC.
TEST_F(BootcodeUpdateTest, BoardsOfIdentifierFourGetTheBoardModelText) {
    LegacyPort port("vna6150", 0x6122);
    const HX_CHIP_PROPERTY chip = Chip(port);
    ASSERT_EQ(chip.BoardID, 4);
    const std::string path = files.Write("boot.bin", Variant("chain", 0x6122));
    ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_BOOTCODE), 0u);
    const Bytes written = Written(port);
    ASSERT_FALSE(written.empty());
    const std::size_t pcir = LoadLe16(written.data(), 0x18);
    EXPECT_EQ(written[pcir + 0x20], chip.BoardType[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data() + pcir + 0x21), 2), "MC");
    EXPECT_EQ(HXChecksumBootCode(port.handle()), 0u);
}

// The checks have to finish before the first chunk goes out, since that chunk erases the area and
// the boot code already there would be lost.
TEST_F(BootcodeUpdateTest, FilesThatFailTheChecksAreNotWritten) {
    struct Case {
        const char* name;
        Bytes file;
        HX_UINT32 expected;
    };
    const Case cases[] = {
        {"file sum", Variant("bad-file-sum", 0x6110), HX_STATUS_BOOTCODE_CHECKSUM},
        {"image checksum", Variant("bad-checksum", 0x6110), HX_STATUS_BOOTCODE_CHECKSUM},
        {"no image fits", Variant("no-fit", 0x6110), HX_STATUS_WRONG_IMAGE_TYPE},
        {"zero-length image", Variant("zero-length", 0x6110), kBootcodeNotHeader},
        {"PCIR outside the header", Variant("pcir-outside", 0x6110), kBootcodeNotHeader},
        {"empty file", Bytes{}, kBootcodeNotHeader},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        const std::string path = files.Write("boot.bin", c.file);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_BOOTCODE), c.expected) << c.name;
        EXPECT_TRUE(Written(port).empty()) << c.name;
    }
}

TEST_F(BootcodeUpdateTest, AFailedChunkIsReported) {
    LegacyPort port("vna6110", 0x6110);
    // The second image alone is 131072 bytes, so the file needs many chunks and the failure at
    // 16384 hits the second one, after the first was accepted.
    const std::string path = files.Write("boot.bin", Variant("large-second", 0x6110));
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_BOOTCODE + 16384, kDriverError);
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_BOOTCODE), HX_STATUS_DRIVER_UNKNOWN_ERROR);
    EXPECT_TRUE(BootcodeReads(port).empty()) << "no read-back after a failed write";
}

}  // namespace
}  // namespace hxm::legacytest
