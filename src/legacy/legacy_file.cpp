// Raw byte files of the legacy update, through stdio.
#include "legacy/legacy_file.h"

#include <algorithm>
#include <cstring>

#include "osdep/osd.h"

namespace hxm {

bool InputFile::Open(const char* name) {
    // Lets one object open several files in turn, and makes sure a failed Open does not leave the
    // previous file in place.
    Close();
    if (name == nullptr || name[0] == '\0') return false;
    file_ = std::fopen(name, "rb");
    if (file_ == nullptr) return false;
    failed_ = false;
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        Close();
        return false;
    }
    const long end = std::ftell(file_);
    // The position is at the end after measuring, so it is moved back to the start. A file that
    // cannot be measured is closed again and reported as not opened.
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
        Close();
        return false;
    }
    size_ = static_cast<std::uint64_t>(end);
    return true;
}

// failed_ is kept, so Failed() still answers for the last file after it is closed.
void InputFile::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (file_ == nullptr || length == 0) return 0;
    if (offset >= size_) return 0;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
        failed_ = true;
        return 0;
    }
    const std::size_t got = std::fread(buffer, 1, length, file_);
    // A short read at the end of the file is normal; only a stream error counts as a failure.
    if (got < length && std::ferror(file_) != 0) failed_ = true;
    return got;
}

bool OutputFile::Create(const char* name) {
    Close();
    if (name == nullptr || name[0] == '\0') return false;
    // Dumps may land in shared folders: no links followed, owner-only mode.
    file_ = OSD_OpenOutputFile(name, OsdFileMode::kTruncate, nullptr);
    return file_ != nullptr;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (file_ == nullptr) return false;
    if (bytes.empty()) return true;
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool OutputFile::Close() {
    if (file_ == nullptr) return true;
    // fclose writes out what is still buffered, so a full disk may show up only here. The stream
    // is gone even when this fails, so file_ is cleared either way.
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

std::size_t MemoryChainSource::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    if (offset >= bytes_.size()) return 0;
    // The test above keeps the subtraction from wrapping. With 100 bytes, offset 90 and length 20
    // give 10.
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

}  // namespace hxm
