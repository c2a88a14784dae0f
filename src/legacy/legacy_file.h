// Files of the legacy update: image files read as raw bytes, rewritten boot
// code files written as raw bytes. Standard library stdio only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace hxm {

// A file opened for reading as raw bytes; closed when it goes out of scope.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const char* name);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // The file's length in bytes (taken when it was opened).
    std::uint64_t Size() const { return size_; }
    // Up to `length` bytes at `offset`; fewer at the end of the file. A read
    // error returns what was read before it and sets Failed().
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length);
    bool Failed() const { return failed_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

// A file created (or emptied) for writing as raw bytes.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const char* name);
    // false when not every byte could be written.
    bool Write(std::span<const std::uint8_t> bytes);
    // false when buffered bytes could not be written.
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
};

// Where the rewrite passes and chain walks take their bytes from.
class ChainSource {
public:
    virtual ~ChainSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to `length` bytes at `offset` into buffer; the bytes read.
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) = 0;
};

class MemoryChainSource final : public ChainSource {
public:
    explicit MemoryChainSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override;

private:
    std::span<const std::uint8_t> bytes_;
};

class FileChainSource final : public ChainSource {
public:
    explicit FileChainSource(InputFile& file) : file_(file) {}
    std::uint64_t Size() const override { return file_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
        return file_.ReadAt(offset, buffer, length);
    }

private:
    InputFile& file_;
};

// Where a rewrite pass puts the rewritten chain.
class ChainSink {
public:
    virtual ~ChainSink() = default;
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
};

class VectorChainSink final : public ChainSink {
public:
    explicit VectorChainSink(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
    bool Write(std::span<const std::uint8_t> bytes) override {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
};

class FileChainSink final : public ChainSink {
public:
    explicit FileChainSink(OutputFile& file) : file_(file) {}
    bool Write(std::span<const std::uint8_t> bytes) override { return file_.Write(bytes); }

private:
    OutputFile& file_;
};

}  // namespace hxm
