// Firmware images and iSCSI ROM files written to first-series simulated
// adapters through HXUpdateiSCSIFW: the chunks the adapter received (request
// type, target, length, commit option, bytes), the copy between the images,
// the recovery paths, refusals before anything is written, and the later
// series' status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/fw_download.h"
#include "legacy_fixture.h"
#include "sim/image/fw_image_download.h"

namespace hxm::legacytest {
namespace {

using hxsim::image::BuildDownloadImage;
using hxsim::image::BuildIscsiRomFile;
using hxsim::image::DownloadImagePlan;

// Driver status and error code that the transport turns into a flash status.
constexpr std::uint32_t kDriverError = 1;
// Byte offset, within the request data, of the word that holds the data area in its top byte and
// the position in the low 24 bits. LegacyPort decodes the same word as offsetWord. A fault rule
// that compares it can hit one single chunk, for example HX_DATA_FW_IMAGE1 + 16384 for the second
// chunk of the primary image.
constexpr std::uint32_t kTypeOffsetAt = 8;

// The size comes before the version here. The default version has major 3, which a 6132 also
// accepts on a 6122 image, so tests of the refusal must pass an older one.
Bytes FirmwareFile(std::uint32_t number, std::size_t size, const char* version = "03.00.12") {
    DownloadImagePlan plan;
    plan.modelNumber = number;
    plan.size = size;
    plan.version = version;
    return BuildDownloadImage(plan);
}

// What one write should carry: its payload length and its commit option. The tables below expect 1
// for the first chunk, also when it is the sole one, 2 for the last of several, and 0 for those
// between.
struct Chunk {
    std::uint32_t length;
    std::uint32_t commit;
};

// The Gen1 chunk writes: request type in word 0, target = base + i x 16 KiB,
// the chunk's bytes of the file.
void ExpectChunks(const std::vector<Sent>& writes, std::uint32_t requestType, std::uint32_t base, const Bytes& file,
                  const std::vector<Chunk>& chunks) {
    // The loop indexes writes by the number of expected chunks, so a different count has to stop
    // here. ASSERT leaves this helper alone; the calling test goes on.
    ASSERT_EQ(writes.size(), chunks.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& w = writes[i];
        // The request has the same size for a chunk of 1 byte as for a full one: 16384 bytes of
        // data and 16 more. The data length word says how much of it counts.
        EXPECT_EQ(w.reqLen, 16400u) << i;
        EXPECT_EQ(w.word0, requestType) << i;
        EXPECT_EQ(w.offsetWord, base + i * 16384) << i;
        EXPECT_EQ(w.dataLen, chunks[i].length) << i;
        EXPECT_EQ(w.options, chunks[i].commit) << i;
        // Keeps the comparison below from running past the end of the file when a table lists more
        // bytes than the file has.
        ASSERT_LE(at + chunks[i].length, file.size());
        EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), file.begin() + at)) << i;
        at += chunks[i].length;
    }
    // The chunks must cover the file to its last byte: 16384 + 16384 + 7232 = 40000. A table that
    // left out the tail would fail here.
    EXPECT_EQ(at, file.size());
}

// Picks the writes to one data area by the top byte of their offset word, so base must have its
// low 24 bits clear. The requests are taken as the adapter received them, including those that a
// fault rule made fail; that is how the tests see where a write stopped.
std::vector<Sent> Writes(LegacyPort& port, std::uint32_t base) {
    std::vector<Sent> out;
    for (auto& s : port.Requests(INT_CC_SET_DATA))
        if ((s.offsetWord & 0xFF000000u) == base) out.push_back(std::move(s));
    return out;
}

// Lists the copy requests in the order sent: 0 copies image 1 to image 2, and 1 copies image 2
// back over image 1. An empty list means that no copy was asked for.
std::vector<std::uint32_t> CopyDirections(LegacyPort& port) {
    std::vector<std::uint32_t> out;
    for (const auto& s : port.Requests(INT_CC_COPY_FW_FLASH)) out.push_back(s.word0);
    return out;
}

TEST(FirmwareUpdate, ChunksOfSixteenKibWithCommitOptionsThenTheCopy) {
    struct Case {
        std::size_t size;
        std::vector<Chunk> chunks;
    };
    // The sizes sit around the 16384-byte chunk. A file of exactly 16384 bytes is one chunk with
    // option 1, and one byte more adds a second chunk of length 1 with option 2. For 100000 bytes,
    // six full chunks make 98304 and leave 1696.
    const Case cases[] = {
        {10000, {{10000, 1}}},
        {16384, {{16384, 1}}},
        {16385, {{16384, 1}, {1, 2}}},
        {40000, {{16384, 1}, {16384, 0}, {7232, 2}}},
        {100000, {{16384, 1}, {16384, 0}, {16384, 0}, {16384, 0}, {16384, 0}, {16384, 0}, {1696, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A new simulated port for each size, so the request counts and the two image areas don't
        // carry over from the case before.
        LegacyPort port("vna6110", 0x6110);
        Files files;
        const Bytes file = FirmwareFile(6110, c.size);
        const std::string path = files.Write("fw.bin", file);
        ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), 0u);
        ExpectChunks(Writes(port, HX_DATA_FW_IMAGE1), 1, HX_DATA_FW_IMAGE1, file, c.chunks);
        // Image 2 receives no data writes in the normal case; one copy request fills it from image
        // 1.
        EXPECT_TRUE(Writes(port, HX_DATA_FW_IMAGE2).empty());
        EXPECT_EQ(CopyDirections(port), std::vector<std::uint32_t>{0});
        // The adapter holds the file in image 1, and image 2 after the copy.
        EXPECT_EQ(port.ReadArea(HX_DATA_FW_IMAGE1, 0, static_cast<HX_UINT32>(c.size)), file);
        EXPECT_EQ(port.ReadArea(HX_DATA_FW_IMAGE2, 0, static_cast<HX_UINT32>(c.size)), file);
    }
}

TEST(FirmwareUpdate, ImagesThatDoNotFitAreRefusedBeforeAnyWrite) {
    DownloadImagePlan badCookie;
    badCookie.badCookie = true;
    badCookie.modelNumber = 6110;
    struct Case {
        const char* name;
        const char* board;
        HX_UINT32 model;
        Bytes file;
    };
    // Wrong model, too old a version, bad cookie and too short a file all end in the same status,
    // so the case name is what tells them apart in a failure. An empty file belongs here too,
    // while a missing one is reported as a file error.
    const Case cases[] = {
        {"6122 image on a 6110", "vna6110", 0x6110, FirmwareFile(6122, 40000)},
        {"6122 image 02 on a 6132", "vna6132", 0x6132, FirmwareFile(6122, 40000, "02.07.00")},
        {"bad cookie", "vna6110", 0x6110, BuildDownloadImage(badCookie)},
        {"127 bytes", "vna6110", 0x6110, FirmwareFile(6110, 127)},
        {"1 byte", "vna6110", 0x6110, FirmwareFile(6110, 1)},
        {"empty file", "vna6110", 0x6110, Bytes{}},
    };
    for (const auto& c : cases) {
        LegacyPort port(c.board, c.model);
        Files files;
        const std::string path = files.Write("fw.bin", c.file);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), HX_STATUS_INVALID_PARAMETER)
            << c.name;
        EXPECT_TRUE(port.Requests(INT_CC_SET_DATA).empty()) << c.name;
        EXPECT_TRUE(port.Requests(INT_CC_COPY_FW_FLASH).empty()) << c.name;
    }
}

TEST(FirmwareUpdate, A6122ImageOfMajorThreeGoesOnA6132) {
    LegacyPort port("vna6132", 0x6132);
    Files files;
    const std::string path = files.Write("fw.bin", FirmwareFile(6122, 20000, "03.00.01"));
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), 0u);
    // 20000 bytes make two chunks, 16384 and 3616. The same image with major 2 is refused in the
    // table above.
    EXPECT_EQ(Writes(port, HX_DATA_FW_IMAGE1).size(), 2u);
}

TEST(FirmwareUpdate, FailedPrimaryWriteIsRecoveredThroughTheSecondaryImage) {
    LegacyPort port("vna6110", 0x6110);
    Files files;
    const Bytes file = FirmwareFile(6110, 40000);
    const std::string path = files.Write("fw.bin", file);
    // The rule is used up by one request, and its word matches the second chunk of image 1 alone,
    // so the writes to image 2 and the copy that follow go through.
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_FW_IMAGE1 + 16384, kDriverError);
    ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), 0u);
    // The primary stopped at its second chunk; the secondary is written whole, then copied over the primary.
    EXPECT_EQ(Writes(port, HX_DATA_FW_IMAGE1).size(), 2u);
    // The secondary image uses request type 5 where the primary uses 1, and it starts again from
    // the first byte of the file rather than at the chunk that failed.
    ExpectChunks(Writes(port, HX_DATA_FW_IMAGE2), 5, HX_DATA_FW_IMAGE2, file,
                 {{16384, 1}, {16384, 0}, {7232, 2}});
    // Direction 1 is the reverse of the normal copy: the good secondary repairs the primary, which
    // was left half written.
    EXPECT_EQ(CopyDirections(port), std::vector<std::uint32_t>{1});
    EXPECT_EQ(port.ReadArea(HX_DATA_FW_IMAGE1, 0, 40000), file);
}


TEST(FirmwareUpdate, CopyFailureAfterAGoodPrimaryWrite) {
    struct Case {
        const char* name;
        std::uint16_t driverErrorCode;
        HX_UINT32 expected;
        bool secondaryWritten;
    };
    const Case cases[] = {
        {"flash status 11 is returned as it is", 11, 11, false},
        {"any other failure: the secondary is written directly", 0, 0, true},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        Files files;
        const Bytes file = FirmwareFile(6110, 20000);
        const std::string path = files.Write("fw.bin", file);
        // No word is given to compare, so the rule isn't tied to a copy direction. The error code
        // decides what follows: 11 comes back to the caller and ends the update, while 0 leads to
        // a direct write of the secondary and a result of 0.
        port.Fail(INT_CC_COPY_FW_FLASH, 0, std::nullopt, kDriverError, c.driverErrorCode);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), c.expected) << c.name;
        EXPECT_EQ(Writes(port, HX_DATA_FW_IMAGE1).size(), 2u) << c.name;
        // Two writes are the whole 20000-byte file in chunks. With status 11 the secondary must
        // stay untouched.
        EXPECT_EQ(Writes(port, HX_DATA_FW_IMAGE2).size(), c.secondaryWritten ? 2u : 0u) << c.name;
        if (c.secondaryWritten) {
            EXPECT_EQ(port.ReadArea(HX_DATA_FW_IMAGE2, 0, 20000), file) << c.name;
        }
    }
}

TEST(FirmwareUpdate, FailedSecondaryWriteReportsAFileError) {
    LegacyPort port("vna6110", 0x6110);
    Files files;
    const std::string path = files.Write("fw.bin", FirmwareFile(6110, 20000));
    // Two rules, one for the first chunk of each image. The primary fails, the fallback to the
    // secondary fails as well, and with no good image left there must be no copy in either
    // direction.
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_FW_IMAGE1, kDriverError);
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_FW_IMAGE2, kDriverError);
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), HX_STATUS_FILE_ERROR);
    EXPECT_TRUE(port.Requests(INT_CC_COPY_FW_FLASH).empty());
}

// The progress a caller sees: validating, the firmware step only once the
// download header fits, and complete at the end, also after a refusal or a
// recovery through the secondary image.
std::vector<HX_UINT32> gProgressCodes;
// The callback gets a code and no context pointer, so the codes have to be collected in a global.
void RecordProgress(HX_UINT32 code) { gProgressCodes.push_back(code); }

// A first-series raw write reports no progress: the callback is never called,
// whatever the outcome, and the write itself is the same as without one.
TEST(FirmwareUpdate, DownloadImageWritesWithoutProgress) {
    struct Case {
        const char* name;
        std::uint32_t modelNumber;
        bool failPrimary;
        HX_UINT32 expected;
        std::vector<HX_UINT32> codes;
        std::size_t writes;
    };
    // A file of 20000 bytes takes two chunks. In the recovery row the primary gets both, the
    // second of which fails, and the secondary then gets both again, which makes four.
    const Case cases[] = {
        {"written and copied", 6110, false, 0, {}, 2},
        {"recovered through the secondary image", 6110, true, 0, {}, 2 + 2},
        {"header of another model", 6122, false, HX_STATUS_INVALID_PARAMETER, {}, 0},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        Files files;
        const std::string path = files.Write("fw.bin", FirmwareFile(c.modelNumber, 20000));
        if (c.failPrimary) port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_FW_IMAGE1 + 16384, kDriverError);
        // The list outlives a case, so codes from an earlier row would otherwise be counted
        // against this one.
        gProgressCodes.clear();
        EXPECT_EQ(HXUpdateiSCSIFWv2(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE, RecordProgress), c.expected)
            << c.name;
        EXPECT_EQ(gProgressCodes, c.codes) << c.name;
        EXPECT_EQ(Writes(port, HX_DATA_FW_IMAGE1).size() + Writes(port, HX_DATA_FW_IMAGE2).size(), c.writes) << c.name;
    }
}

TEST(FirmwareUpdate, FileAndHandleErrors) {
    LegacyPort port("vna6110", 0x6110);
    Files files;
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), files.Path("missing.bin").c_str(), HX_UPDATE_FIRMWARE),
              HX_STATUS_FILE_ERROR);
    // A null path gives the same file error as a missing file, unlike HXGetImageModel, which
    // reports an invalid parameter.
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), nullptr, HX_UPDATE_FIRMWARE), HX_STATUS_FILE_ERROR);
    // A missing ROM file gives status 11, the same as an empty one, and not the file error of the
    // firmware type.
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), files.Path("missing.bin").c_str(), HX_UPDATE_ISCSI_ROM), 11u);
    // The file exists and is long enough for a header, so the result can come from the handle and
    // not from the file.
    EXPECT_EQ(HXUpdateiSCSIFW(60, files.Write("fw.bin", FirmwareFile(6110, 200)).c_str(), HX_UPDATE_FIRMWARE),
              HX_STATUS_INVALID_HANDLE);
    EXPECT_TRUE(port.Requests(INT_CC_SET_DATA).empty());
}

// The later series take flash image files (the flash update tests); a
// first-series download image, a boot code file or an iSCSI ROM file gets a
// clear status and nothing is written.
TEST(FirmwareUpdate, LaterSeriesGetAClearStatusAndNothingIsWritten) {
    LegacyPort port("vne6b42", 0x6B42);
    Files files;
    const std::string path = files.Write("fw.bin", FirmwareFile(6110, 20000));
    {
        // The mask lives in a block of its own, so the saved feature mask is back before the next
        // one is set.
        ScopedMask2 mask(0);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), HX_STATUS_MODEL_NOT_SUPPORTED)
            << "updates of the 6B42 are switched off by default";
    }
    {
        // With this bit set the 6B42 gets past the switch, so the statuses below come from the
        // file and the update type instead.
        ScopedMask2 mask(0x2);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_FIRMWARE), HX_STATUS_FU_ILT_SIGNATURE)
            << "a download image has no image layout table";
        for (HX_UINT16 type : {HX_UPDATE_BOOTCODE, HX_UPDATE_ISCSI_ROM}) {
            EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), type), HX_STATUS_NOT_SUPPORTED) << type;
        }
    }
    // Reading the running firmware version sends mailbox commands; nothing
    // goes to flash or a firmware area.
    for (const auto& sent : port.Requests(INT_CC_SET_DATA)) EXPECT_EQ(sent.offsetWord, 0x83000000u);
}

// ---- iSCSI ROM files -------------------------------------------------------------

TEST(IscsiRomUpdate, PiecesAddressedByTheirFileOffset) {
    struct Case {
        const char* name;
        bool unchecked;
        std::size_t size;
        std::vector<Chunk> pieces;
    };
    // With a header at 16 the smallest file is 144 bytes, 16 + 128. The unchecked kind is accepted
    // with as little as 4 bytes, which shows that no download header is looked for in it.
    const Case cases[] = {
        {"header at 16, 40000 bytes", false, 40000, {{16384, 1}, {16384, 0}, {7232, 2}}},
        {"header at 16, 10000 bytes", false, 10000, {{10000, 1}}},
        {"header at 16, 144 bytes", false, 144, {{144, 1}}},
        {"0x00020010, 16385 bytes", true, 16385, {{16384, 1}, {1, 2}}},
        {"0x00020010, 4 bytes", true, 4, {{4, 1}}},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        Files files;
        DownloadImagePlan header;
        header.modelNumber = 6110;
        header.size = c.size;
        const Bytes file = BuildIscsiRomFile({c.unchecked, header});
        const std::string path = files.Write("rom.bin", file);
        ASSERT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_ISCSI_ROM), 0u) << c.name;
        // ROM files go to a data area of their own, in the same pieces and with the same commit
        // options as firmware.
        const auto writes = Writes(port, HX_DATA_ROM);
        ASSERT_EQ(writes.size(), c.pieces.size()) << c.name;
        std::size_t at = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].word0, 1u) << c.name;
            // The target follows the running sum of the piece lengths, so the third piece of a
            // 40000-byte file goes to HX_DATA_ROM + 32768.
            EXPECT_EQ(writes[i].offsetWord, HX_DATA_ROM + at) << c.name;
            EXPECT_EQ(writes[i].dataLen, c.pieces[i].length) << c.name;
            EXPECT_EQ(writes[i].options, c.pieces[i].commit) << c.name;
            at += c.pieces[i].length;
        }
        EXPECT_EQ(port.ReadArea(HX_DATA_ROM, 0, static_cast<HX_UINT32>(c.size)), file) << c.name;
    }
}

TEST(IscsiRomUpdate, RefusedFilesWriteNothing) {
    struct Case {
        const char* name;
        Bytes file;
        HX_UINT32 expected;
    };
    // Each plan has one defect: this one is long enough but names another model, and the next
    // names the right model but stops one byte before the end of its header.
    DownloadImagePlan other;
    other.modelNumber = 6122;
    other.size = 10000;
    DownloadImagePlan shortHeader;
    shortHeader.modelNumber = 6110;
    shortHeader.size = 143;
    // A single byte is a file error, while no bytes at all give 11. Callers that compare statuses
    // can tell the two apart.
    const Case cases[] = {
        {"header for another model", BuildIscsiRomFile({false, other}), HX_STATUS_FILE_ERROR},
        {"header cut short", BuildIscsiRomFile({false, shortHeader}), HX_STATUS_FILE_ERROR},
        {"one byte", Bytes{0x10}, HX_STATUS_FILE_ERROR},
        {"empty", Bytes{}, 11},
    };
    for (const auto& c : cases) {
        LegacyPort port("vna6110", 0x6110);
        Files files;
        const std::string path = files.Write("rom.bin", c.file);
        EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_ISCSI_ROM), c.expected) << c.name;
        EXPECT_TRUE(port.Requests(INT_CC_SET_DATA).empty()) << c.name;
    }
}

TEST(IscsiRomUpdate, AFailedPieceEndsTheWrite) {
    LegacyPort port("vna6110", 0x6110);
    Files files;
    DownloadImagePlan header;
    header.modelNumber = 6110;
    header.size = 40000;
    const std::string path = files.Write("rom.bin", BuildIscsiRomFile({false, header}));
    port.Fail(INT_CC_SET_DATA, kTypeOffsetAt, HX_DATA_ROM + 16384, kDriverError);
    EXPECT_EQ(HXUpdateiSCSIFW(port.handle(), path.c_str(), HX_UPDATE_ISCSI_ROM), HX_STATUS_FILE_ERROR);
    // 40000 bytes would be three pieces. The third is never sent once the second has failed, and
    // the caller gets the error, where a firmware image would have been tried again through the
    // secondary.
    EXPECT_EQ(Writes(port, HX_DATA_ROM).size(), 2u);
}

}  // namespace
}  // namespace hxm::legacytest
