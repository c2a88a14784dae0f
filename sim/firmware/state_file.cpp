/*
 * Loads and saves a byte array as one file, whole or in part. An empty path makes saving succeed
 * without writing and loading fail, so callers need no special case for memory-only arrays.
 */
#include "sim/firmware/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "sim/driver/state_files.h"

namespace hxsim::fw {

bool StateFile::Load(std::size_t size, std::vector<std::uint8_t>& out) const {
    if (path_.empty()) return false;
    std::error_code ec;
    // The size must match exactly, so a file cut short or made for another size is not loaded.
    if (std::filesystem::file_size(path_, ec) != size || ec) return false;
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return false;
    // The caller's vector changes only after a complete read.
    out = std::move(bytes);
    return true;
}

bool StateFile::Save(const std::vector<std::uint8_t>& bytes, std::string& error) const {
    if (path_.empty()) return true;
    return WriteFileAtomically(path_, std::string(bytes.begin(), bytes.end()), error);
}

bool StateFile::SaveRange(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length,
                          std::string& error) const {
    if (path_.empty() || length == 0) return true;
    std::error_code ec;
    // Writing in place needs a file of the full size already there; otherwise the whole array is
    // written.
    if (std::filesystem::file_size(path_, ec) != bytes.size() || ec) return Save(bytes, error);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Save(bytes, error);
    // The caller must keep offset + length within bytes; it is not checked here.
    const std::uint8_t* p = bytes.data() + offset;
    std::size_t left = length;
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
        // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped, and
        // an interrupted call is repeated.
        const ssize_t n = ::pwrite(fd, p, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path_.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace hxsim::fw
