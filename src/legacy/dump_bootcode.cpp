// HXdumpBootcode: the first 128 KiB of a first-series adapter's boot code
// area into the boot code dump file, whose name is a setting of the process
// (HXSetBootcodeDumpFile) with the historical name as its default.
#include <cstring>
#include <mutex>
#include <string>

#include "firmware/data_passthru.h"
#include "firmware/scratch_buffer.h"
#include "ground/export_frame.h"
#include "legacy/dump_file.h"

namespace hxm {
namespace {

constexpr HX_UINT32 kChunk = 16384;
constexpr HX_UINT32 kBootcodeDumpLength = 131072;
// The result for a file that could not be created.
constexpr HX_UINT32 kFileNotOpened = 1;

struct DumpName {
    std::mutex lock;
    std::string name = HX_BOOTCODE_DUMP_DEFAULT_FILE;
};

DumpName& BootcodeDumpName() {
    static DumpName* name = new DumpName;
    return *name;
}

std::string CurrentBootcodeDumpName() {
    DumpName& n = BootcodeDumpName();
    std::lock_guard<std::mutex> guard(n.lock);
    return n.name;
}

}  // namespace
}  // namespace hxm

using namespace hxm;

extern "C" {

HXM_API HX_UINT32 HXM_CALL HXSetBootcodeDumpFile(const char* fileName) {
    DumpName& n = BootcodeDumpName();
    std::lock_guard<std::mutex> guard(n.lock);
    n.name = fileName != nullptr ? fileName : HX_BOOTCODE_DUMP_DEFAULT_FILE;
    return 0;
}

HXM_API HX_UINT32 HXM_CALL HXdumpBootcode(HX_UINT32 handle) {
    HX_EXPORT_FRAME(f, "HXdumpBootcode", handle);
    if (auto rc = f.Begin(); rc) return rc;
    if (!f.CheckHandle()) return f.Exit(HX_STATUS_INVALID_HANDLE);
    const std::string name = CurrentBootcodeDumpName();
    DumpFile file(name.c_str());
    if (!file.IsOpen()) {
        f.Trace(HX_TRACE_ERROR, "HXdumpBootcode: could not open file %s.\n", name.c_str());
        return f.Leave(kFileNotOpened);
    }
    ScratchBuffer chunk(kChunk);
    if (!chunk) return f.Exit(HX_STATUS_NO_MEMORY);
    for (HX_UINT32 offset = 0; offset < kBootcodeDumpLength; offset += kChunk) {
        std::memset(chunk.data(), 0, 4);
        if (const HX_UINT32 rc = GetDataPassthru(handle, HX_DATA_BOOTCODE, kChunk, 0, offset, chunk.data()); rc != 0) {
            f.Trace(HX_TRACE_ERROR, "HXdumpBootcode: get passthru failed.\n");
            return f.Leave(rc);
        }
        f.Trace(HX_TRACE_INFO, "writing fileName: %s - %d\n", name.c_str(), static_cast<int>(offset));
        if (!file.Write(chunk.data(), kChunk)) {
            f.Trace(HX_TRACE_ERROR, "HXdumpBootcode: could not write file %s, error %u.\n", name.c_str(),
                    static_cast<unsigned>(file.osError()));
            return f.Leave(HX_STATUS_FILE_ERROR);
        }
    }
    if (!file.Close()) return f.Leave(HX_STATUS_FILE_ERROR);
    return f.Exit(0, "Exit: HXdumpBootcode\n");
}

}  // extern "C"
