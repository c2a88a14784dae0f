// Byte arrays of an adapter kept in its state folder (flash, NVRAM, data
// areas), so that what was written survives a restart as it survives a reboot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hxsim::fw {

class StateFile {
public:
    StateFile() = default;  // no file: the bytes live in memory only
    explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}

    bool persistent() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

    // The file's bytes when it exists and holds exactly `size` of them.
    bool Load(std::size_t size, std::vector<std::uint8_t>& out) const;
    // Writes all bytes (through a temporary file and a rename).
    bool Save(const std::vector<std::uint8_t>& bytes, std::string& error) const;
    // Writes bytes[offset, offset+length) in place; falls back to Save when
    // the file is missing or has another size.
    bool SaveRange(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length,
                   std::string& error) const;

private:
    std::filesystem::path path_;
};

}  // namespace hxsim::fw
