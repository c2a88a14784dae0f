// A dump file named by the caller, written through the OS layer (mode 0600,
// never through a link). Closed when it goes out of scope; Discard() removes
// a file that is not to be kept.
#pragma once

#include <cstddef>
#include <string>

#include "osdep/osd.h"

namespace hxm {

class DumpFile {
public:
    explicit DumpFile(const char* path) : path_(path != nullptr ? path : "") {
        file_ = OSD_CreateOutputFile(path, &error_);
    }
    ~DumpFile() { Close(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    bool IsOpen() const { return file_ != OSD_INVALID_HANDLE; }
    HX_UINT32 osError() const { return error_; }
    const char* path() const { return path_.c_str(); }

    bool Write(const void* data, std::size_t length) {
        return IsOpen() && OSD_WriteOutputFile(file_, data, length, &error_);
    }
    // false when bytes written before could not be kept.
    bool Close() {
        if (!IsOpen()) return true;
        const bool ok = OSD_CloseOutputFile(file_);
        file_ = OSD_INVALID_HANDLE;
        return ok;
    }
    // Closes and removes the file.
    void Discard() {
        Close();
        OSD_DeleteFile(path_.c_str());
    }

private:
    std::string path_;
    OSD_HANDLE file_ = OSD_INVALID_HANDLE;
    HX_UINT32 error_ = 0;
};

}  // namespace hxm
