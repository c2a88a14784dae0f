// The firmware download header: its check against the adapter before a raw
// write, and HXGetImageModel, which tells what a download image is for.
#include "legacy/fw_download.h"

#include <cstring>

#include "firmware/scratch_buffer.h"
#include "ground/adapter_table.h"
#include "ground/export_frame.h"
#include "ground/le.h"
#include "ground/trace.h"
#include "legacy/legacy_file.h"

namespace hxm {
namespace {

// HXGetImageModel reads this much of the file.
constexpr std::size_t kImageModelReadSize = 16384;

HX_UINT32 Refuse(HX_UINT32 handle, const char* text) {
    HXTRACE(handle, HX_TRACE_WARNING, "vnutil_ValidateDownloadHeader: %s\n", text);
    return kDownloadHeaderRefused;
}

HX_UINT32 Accept(HX_UINT32 handle) {
    HXTRACE(handle, HX_TRACE_INFO, "Exit: vnutil_ValidateDownloadHeader\n");
    return kDownloadHeaderAccepted;
}

// The version text of a header: at most kDownloadVersionTextMax - 1
// characters up to its NUL, always terminated in out.
void VersionText(const HX_UINT8* header, char (&out)[HX_IMAGE_MODEL_TEXT_SIZE]) {
    static_assert(kDownloadVersionTextMax <= HX_IMAGE_MODEL_TEXT_SIZE);
    std::memset(out, 0, sizeof out);
    const auto* text = reinterpret_cast<const char*>(header + kDownloadVersionTextOffset);
    std::memcpy(out, text, strnlen(text, kDownloadVersionTextMax - 1));
}

// The major version: the number the first two characters of the text read as.
unsigned VersionMajor(const char* text) {
    unsigned major = 0;
    for (int i = 0; i < 2 && text[i] >= '0' && text[i] <= '9'; ++i) major = major * 10 + (text[i] - '0');
    return major;
}

HX_UINT32 ModelCodeOfNumber(HX_UINT32 number) {
    switch (number) {
        case kModelNumber6110: return HX_MODEL_6110;
        case kModelNumber6122: return HX_MODEL_6122;
        case kModelNumber6132: return HX_MODEL_6132;
        default: return 0;
    }
}

}  // namespace

HX_UINT32 vnutil_ValidateDownloadHeader(HX_UINT32 handle, const HX_UINT8* buffer, HX_UINT32 length, HX_UINT32 mode,
                                        HX_UINT32* model, char* text) {
    HXTRACE(handle, HX_TRACE_ENTER, "Enter: vnutil_ValidateDownloadHeader\n");
    std::size_t start = 0;
    switch (mode) {
        case kHeaderModeFirmware:
        case kHeaderModeModelQuery: start = 0; break;
        case kHeaderModeRomFile: start = kRomFileHeaderOffset; break;
        default: return Refuse(handle, "unknown mode");
    }
    const GlobalDevice* device = IsTableIndex(handle) ? &globalDevice[handle] : nullptr;
    if (device != nullptr && vnutil_IsGen2OrLater(device->hbaModel)) return Accept(handle);
    if (buffer == nullptr || length < start + kDownloadHeaderSize) return Refuse(handle, "header too short");

    const HX_UINT8* header = buffer + start;
    bool allFF = true;
    for (std::size_t i = 0; i < kDownloadVersionAreaSize; ++i) allFF = allFF && header[kDownloadVersionAreaOffset + i] == 0xFF;
    if (allFF) return Refuse(handle, "invalid version");
    if (std::memcmp(header + kDownloadCookieOffset, kDownloadCookie, sizeof kDownloadCookie) != 0) {
        return Refuse(handle, "bad cookie");
    }
    const HX_UINT32 number = LoadLe32(header, kDownloadModelNumberOffset);
    char version[HX_IMAGE_MODEL_TEXT_SIZE];
    VersionText(header, version);

    if (mode == kHeaderModeModelQuery) {
        const HX_UINT32 code = ModelCodeOfNumber(number);
        if (code != 0) {
            if (model != nullptr) *model = code;
            if (text != nullptr) std::memcpy(text, version, sizeof version);
        }
        HXTRACE(handle, HX_TRACE_INFO, "vnutil_ValidateDownloadHeader: return model type = %d\n",
                static_cast<int>(code));
        return Accept(handle);
    }

    switch (device != nullptr ? device->hbaModel : 0) {
        case HX_MODEL_6110:
            if (number != kModelNumber6110) return Refuse(handle, "not 6110 image");
            break;
        case HX_MODEL_6122:
            if (number != kModelNumber6122) return Refuse(handle, "not 6122 image");
            break;
        case HX_MODEL_6132:
            if (number == kModelNumber6122 && mode != kHeaderModeRomFile && VersionMajor(version) < 3) {
                return Refuse(handle, "not 6132 image");
            }
            break;
        default:
            return Refuse(handle, "unknown model");
    }
    return Accept(handle);
}

extern "C" HXM_API HX_UINT32 HXM_CALL HXGetImageModel(HX_UINT32 handle, const char* fileName,
                                                      HX_IMAGE_MODEL* imageModel) {
    (void)handle;  // the file alone says what it is for
    HX_EXPORT_FRAME(f, "HXGetImageModel", HX_STATUS_INVALID_HANDLE);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckPointer(fileName, "fileName") || !f.CheckPointer(imageModel, "imageModel")) {
        return f.Exit(HX_STATUS_INVALID_PARAMETER, "Exit: HXGetImageModel, ret = %x\n", HX_STATUS_INVALID_PARAMETER);
    }
    InputFile file;
    if (!file.Open(fileName)) {
        f.Trace(HX_TRACE_WARNING, "HXGetImageModel: bad filename = %s\n", fileName);
        return f.Exit(HX_STATUS_BAD_FILENAME, "Exit: HXGetImageModel, ret = %x\n", HX_STATUS_BAD_FILENAME);
    }
    ScratchBuffer buffer(kImageModelReadSize);
    if (!buffer) return f.Exit(HX_STATUS_NO_MEMORY, "Exit: HXGetImageModel, ret = %x\n", HX_STATUS_NO_MEMORY);
    const std::size_t got = file.ReadAt(0, buffer.data(), buffer.size());
    file.Close();

    // The query names no adapter: what the file is for does not depend on
    // which adapter was traced last. A header whose model number is none of
    // the known ones fills nothing and is a bad image too.
    HX_UINT32 model = 0;
    char text[HX_IMAGE_MODEL_TEXT_SIZE] = {};
    HX_UINT32 rc = HX_STATUS_WRONG_IMAGE_TYPE;
    if (vnutil_ValidateDownloadHeader(HX_STATUS_INVALID_HANDLE, buffer.data(), static_cast<HX_UINT32>(got),
                                      kHeaderModeModelQuery, &model, text) == kDownloadHeaderAccepted &&
        model != 0) {
        imageModel->ModelCode = model;
        std::memcpy(imageModel->VersionText, text, sizeof imageModel->VersionText);
        rc = 0;
    } else {
        f.Trace(HX_TRACE_WARNING, "HXGetImageModel: bad image\n");
    }
    return f.Exit(rc, "Exit: HXGetImageModel, ret = %x\n", rc);
}

}  // namespace hxm
