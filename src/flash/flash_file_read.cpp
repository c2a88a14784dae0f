/*
 * Loads a whole file into the caller's vector; open, size and read failures share one status,
 * while exhausted memory has its own.
 */
#include "flash/flash_file_read.h"

#include <new>

#include "ground/trace.h"
#include "legacy/legacy_file.h"

namespace hxm {

HX_UINT32 ReadFlashFile(HX_UINT32 handle, const char* fileName, std::vector<HX_UINT8>& bytes) {
    const char* name = fileName != nullptr ? fileName : "";
    InputFile file;
    if (fileName == nullptr || !file.Open(fileName)) {
        HXTRACE(handle, HX_TRACE_WARNING, "unable to open file [%s]\n", name);
        return HX_STATUS_BAD_FILENAME;
    }
    // Tested before the allocation, so an oversized file takes no memory; exactly 64 MiB still
    // passes.
    if (file.Size() > kFlashFileLimit) {
        HXTRACE(handle, HX_TRACE_WARNING, "fseek failed on image [%s]\n", name);
        return HX_STATUS_BAD_FILENAME;
    }
    try {
        bytes.assign(static_cast<std::size_t>(file.Size()), 0);
    } catch (const std::bad_alloc&) {
        return HX_STATUS_NO_MEMORY;
    }
    // After a short read the vector keeps its full size, so callers must go by the status.
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
        HXTRACE(handle, HX_TRACE_WARNING, "fseek failed on image [%s]\n", name);
        return HX_STATUS_BAD_FILENAME;
    }
    return 0;
}

}  // namespace hxm
