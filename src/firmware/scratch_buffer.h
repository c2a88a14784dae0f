// A cleared scratch buffer from the library's allocator, freed when it goes
// out of scope. Allocation failure leaves it empty (test with operator bool),
// so callers keep their own out-of-memory paths and trace lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ground/core_alloc.h"

namespace hxm {

class ScratchBuffer {
public:
    explicit ScratchBuffer(std::size_t size)
        : data_(static_cast<std::uint8_t*>(CoreAllocZeroed(size))), size_(data_ != nullptr ? size : 0) {}
    ~ScratchBuffer() {
        if (data_ != nullptr) CoreFree(data_);
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace hxm
