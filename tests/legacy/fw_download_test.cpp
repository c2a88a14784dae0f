// The firmware download header: its check against the adapter's model in
// each mode, and HXGetImageModel on sound, foreign and malformed files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ground/trace.h"
#include "legacy/fw_download.h"
#include "legacy_fixture.h"
#include "sim/image/fw_image_download.h"

namespace hxm::legacytest {
namespace {

using hxsim::image::BuildDownloadImage;
using hxsim::image::BuildIscsiRomFile;
using hxsim::image::DownloadImagePlan;

// Checks the download header in two ways, both starting from a DownloadImagePlan that
// BuildDownloadImage turns into file bytes. The header tests hand those bytes straight to
// vnutil_ValidateDownloadHeader, in most cases with a ModelOnlyEntry handle whose table entry
// holds nothing but the model to judge against. The ImageModelTest cases go through a file on disk
// and HXGetImageModel, and look at the model and version text it reports. Plans carry the model as
// a decimal number (6110), while adapters and results use the hexadecimal code (0x6110).
DownloadImagePlan Image(std::uint32_t number, const char* version = "03.00.12", std::size_t size = 4096) {
    DownloadImagePlan plan;
    plan.modelNumber = number;
    plan.version = version;
    plan.size = size;
    return plan;
}

TEST(DownloadHeaderCheck, AcceptsImagesByTheAdapterModel) {
    struct Case {
        const char* name;
        HX_UINT32 adapter;
        HX_UINT32 mode;
        DownloadImagePlan image;
        HX_UINT32 expected;
    };
    // Takes the plan by value, so the caller's plan stays as it was. Each row below sets exactly
    // one of the three flags, so a refusal can be pinned to that one defect.
    auto bad = [](DownloadImagePlan s, bool cookie, bool erased, bool older) {
        s.badCookie = cookie;
        s.versionAreaErased = erased;
        s.olderNumbering = older;
        return s;
    };
    // A 6132 takes 6122 images from major version 3 up: 02.09.99 is refused, 03.01.02 accepted,
    // and 12.00.00 shows that the major is read as a whole number and not by its first digit. A
    // version without a leading number, such as v3, is refused. The rows of 127 and 128 bytes fix
    // the smallest length that holds a header.
    const Case cases[] = {
        {"6110 image on a 6110", 0x6110, 0, Image(6110), kDownloadHeaderAccepted},
        {"6122 image on a 6110", 0x6110, 0, Image(6122), kDownloadHeaderRefused},
        {"6122 image on a 6122", 0x6122, 0, Image(6122), kDownloadHeaderAccepted},
        {"6132 image on a 6122", 0x6122, 0, Image(6132), kDownloadHeaderRefused},
        {"6132 image on a 6132", 0x6132, 0, Image(6132), kDownloadHeaderAccepted},
        {"6110 image on a 6132", 0x6132, 0, Image(6110), kDownloadHeaderAccepted},
        {"6122 image 03 on a 6132", 0x6132, 0, Image(6122, "03.01.02"), kDownloadHeaderAccepted},
        {"6122 image 12 on a 6132", 0x6132, 0, Image(6122, "12.00.00"), kDownloadHeaderAccepted},
        {"6122 image 02 on a 6132", 0x6132, 0, Image(6122, "02.09.99"), kDownloadHeaderRefused},
        {"6122 image without major on a 6132", 0x6132, 0, Image(6122, "v3"), kDownloadHeaderRefused},
        {"adapter of no first-series model", 0x6140, 0, Image(6110), kDownloadHeaderRefused},
        {"bad cookie", 0x6110, 0, bad(Image(6110), true, false, false), kDownloadHeaderRefused},
        {"version area erased", 0x6110, 0, bad(Image(6110), false, true, false), kDownloadHeaderRefused},
        {"older model numbering", 0x6110, 0, bad(Image(6110), false, false, true), kDownloadHeaderRefused},
        {"127 bytes", 0x6110, 0, Image(6110, "03.00.12", 127), kDownloadHeaderRefused},
        {"128 bytes", 0x6110, 0, Image(6110, "03.00.12", 128), kDownloadHeaderAccepted},
        {"unknown mode", 0x6110, 3, Image(6110), kDownloadHeaderRefused},
    };
    for (const auto& c : cases) {
        // Built anew for each case: its destructor resets the table entry, so no model is carried
        // over to the next row.
        ModelOnlyEntry entry(c.adapter);
        const Bytes file = BuildDownloadImage(c.image);
        EXPECT_EQ(vnutil_ValidateDownloadHeader(entry.handle(), file.data(), static_cast<HX_UINT32>(file.size()),
                                                c.mode, nullptr, nullptr),
                  c.expected)
            << c.name;
    }
}

TEST(DownloadHeaderCheck, RomFilesCarryTheHeaderSixteenBytesIn) {
    ModelOnlyEntry entry(0x6132);
    // The buffer holds 10000 bytes, but the calls below pass 144 or 143, so the length argument
    // sets the limit. 144 is the 16 bytes before the header plus its 128; one byte less cuts the
    // header short.
    const Bytes rom = BuildIscsiRomFile({false, Image(6122, "02.00.01", 10000)});
    EXPECT_EQ(vnutil_ValidateDownloadHeader(entry.handle(), rom.data(), 144, kHeaderModeRomFile, nullptr, nullptr),
              kDownloadHeaderAccepted)
        << "mode 1 takes a 6122 header on a 6132 whatever its version";
    EXPECT_EQ(vnutil_ValidateDownloadHeader(entry.handle(), rom.data(), 143, kHeaderModeRomFile, nullptr, nullptr),
              kDownloadHeaderRefused);
    // Same bytes and same length as the accepted call, so the mode alone makes the difference.
    EXPECT_EQ(vnutil_ValidateDownloadHeader(entry.handle(), rom.data(), 144, kHeaderModeFirmware, nullptr, nullptr),
              kDownloadHeaderRefused);
}

TEST(DownloadHeaderCheck, LaterSeriesAcceptWithoutLooking) {
    ModelOnlyEntry entry(0x6B42);
    // Eight bytes of 0xFF can't hold a 128-byte header, so acceptance here proves that the content
    // isn't judged for this model.
    const Bytes junk(8, 0xFF);
    HX_UINT32 model = 0x1234;
    EXPECT_EQ(vnutil_ValidateDownloadHeader(entry.handle(), junk.data(), 8, kHeaderModeModelQuery, &model, nullptr),
              kDownloadHeaderAccepted);
    // The preset value survives: an accepted header doesn't mean that the model was filled in.
    EXPECT_EQ(model, 0x1234u);
}

TEST(DownloadHeaderCheck, ModelQueryFillsKnownModelsOnly) {
    struct Case {
        std::uint32_t number;
        HX_UINT32 code;
    };
    // 6133 stands for a number without a known code. The header is still accepted, but the model
    // stays 0 and the text is left alone, so a caller must look at the model and not just at the
    // result.
    for (const Case c : {Case{6110, 0x6110}, Case{6122, 0x6122}, Case{6132, 0x6132}, Case{6133, 0}}) {
        const Bytes file = BuildDownloadImage(Image(c.number, "04.02.07"));
        HX_UINT32 model = 0;
        char text[HX_IMAGE_MODEL_TEXT_SIZE] = "unchanged";
        EXPECT_EQ(vnutil_ValidateDownloadHeader(HX_STATUS_INVALID_HANDLE, file.data(),
                                                static_cast<HX_UINT32>(file.size()), kHeaderModeModelQuery, &model,
                                                text),
                  kDownloadHeaderAccepted);
        EXPECT_EQ(model, c.code) << c.number;
        EXPECT_STREQ(text, c.code != 0 ? "04.02.07" : "unchanged") << c.number;
    }
}

class ImageModelTest : public ::testing::Test {
protected:
    Files files;
};

TEST_F(ImageModelTest, ReportsModelAndVersionText) {
    const std::string path = files.Write("fw.bin", BuildDownloadImage(Image(6122, "03.05.17", 40000)));
    HX_IMAGE_MODEL model;
    // Filled with non-zero bytes so that the terminator of the version text has to come from the
    // call, not from memory that happened to be zero.
    std::memset(&model, 0xEE, sizeof model);
    ASSERT_EQ(HXGetImageModel(0, path.c_str(), &model), 0u);
    EXPECT_EQ(model.ModelCode, 0x6122u);
    EXPECT_STREQ(model.VersionText, "03.05.17");
}

TEST_F(ImageModelTest, VersionTextIsBoundedByTheVersionArea) {
    Bytes file = BuildDownloadImage(Image(6110));
    std::memset(file.data() + kDownloadVersionTextOffset, 'A', 31);  // no NUL up to the end of the area
    const std::string path = files.Write("fw.bin", file);
    HX_IMAGE_MODEL model{};
    ASSERT_EQ(HXGetImageModel(0, path.c_str(), &model), 0u);
    // Of the 31 characters written, 30 come back: the text is cut one short and terminated,
    // although the file supplies no terminator.
    EXPECT_EQ(std::string(model.VersionText), std::string(30, 'A'));
}

TEST_F(ImageModelTest, RefusesFilesWithoutAUsableHeader) {
    DownloadImagePlan older = Image(6132);
    older.olderNumbering = true;
    DownloadImagePlan erased = Image(6110);
    erased.versionAreaErased = true;
    const std::pair<const char*, Bytes> files_[] = {
        {"older numbering", BuildDownloadImage(older)},
        {"unknown model number", BuildDownloadImage(Image(4010))},
        {"version area erased", BuildDownloadImage(erased)},
        {"shorter than a header", BuildDownloadImage(Image(6110, "03.00.00", 100))},
        {"empty", Bytes{}},
    };
    for (const auto& [name, bytes] : files_) {
        const std::string path = files.Write("fw.bin", bytes);
        HX_IMAGE_MODEL model{};
        // The struct is new in each round, so a code of 0 shows that a refused file leaves no
        // model behind.
        EXPECT_EQ(HXGetImageModel(0, path.c_str(), &model), HX_STATUS_WRONG_IMAGE_TYPE) << name;
        EXPECT_EQ(model.ModelCode, 0u) << name;
    }
    HX_IMAGE_MODEL model{};
    EXPECT_EQ(HXGetImageModel(0, files.Path("missing.bin").c_str(), &model), HX_STATUS_BAD_FILENAME);
    EXPECT_EQ(HXGetImageModel(0, nullptr, &model), HX_STATUS_INVALID_PARAMETER);
    // The path names a missing file, yet the result is the parameter error: the null result
    // pointer is judged before the file is opened.
    EXPECT_EQ(HXGetImageModel(0, files.Path("missing.bin").c_str(), nullptr), HX_STATUS_INVALID_PARAMETER);
}

TEST_F(ImageModelTest, DoesNotDependOnTheLastTracedAdapter) {
    // A later-series adapter as the trace's current device would make the
    // check accept without reading; the query names no adapter.
    ModelOnlyEntry gen2(0x6B42, 9);
    // Called for its side effect, which is to make entry 9 the device the trace knows last.
    HXfprintf(gen2.handle(), __FILE__, __LINE__, HX_TRACE_ENTER, "Enter: test\n");
    const std::string path = files.Write("fw.bin", BuildDownloadImage(Image(6110)));
    HX_IMAGE_MODEL model{};
    // The later-series handle is passed as well. If it reached the header check, the file would be
    // accepted unread and the code would stay 0 instead of 0x6110.
    ASSERT_EQ(HXGetImageModel(gen2.handle(), path.c_str(), &model), 0u);
    EXPECT_EQ(model.ModelCode, 0x6110u);
}

}  // namespace
}  // namespace hxm::legacytest
