// The firmware download header of an image file, in each of its check modes
// and against first- and later-series adapters.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "legacy/fw_download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hxm;
    // The input is the file's start as it stands; the adapter and the check
    // mode follow from its size.
    const HX_UINT32 handle = hxm::fuzz::ModelEntry(static_cast<std::uint8_t>(size));
    const auto mode = static_cast<HX_UINT32>((size / 4) % 4);
    HX_UINT32 model = 0;
    char text[HX_IMAGE_MODEL_TEXT_SIZE];
    vnutil_ValidateDownloadHeader(handle, data, static_cast<HX_UINT32>(size), mode, &model, text);
    return 0;
}
