// Builds VPD byte images for tests, well-formed or deliberately not: the
// identifier string, read-only fields (with the RV checksum when asked), the
// read/write fields and the end tag, each added in the order called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hxm::test {

struct VpdField {
    std::string keyword;  // two characters
    std::string data;     // any bytes
    int lengthByte = -1;  // the length byte written; -1: the data's length
};

class VpdBytes {
public:
    VpdBytes& Id(const std::string& text) {
        Resource(0x82, text.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // An identifier string header that claims `length` bytes, with no text.
    VpdBytes& IdLength(std::uint16_t length) {
        Resource(0x82, length);
        return *this;
    }
    // The read-only section; withChecksum adds "RV" with a checksum byte that
    // makes the sum of everything from offset 0 through it zero.
    VpdBytes& ReadOnly(const std::vector<VpdField>& fields, bool withChecksum = true) {
        std::size_t length = FieldsLength(fields) + (withChecksum ? 4 : 0);
        Resource(0x90, length);
        for (const VpdField& f : fields) Field(f);
        if (withChecksum) {
            bytes_.insert(bytes_.end(), {'R', 'V', 1});
            std::uint8_t sum = 0;
            for (std::uint8_t b : bytes_) sum = static_cast<std::uint8_t>(sum + b);
            bytes_.push_back(static_cast<std::uint8_t>(-sum));
        }
        return *this;
    }
    VpdBytes& ReadWrite(const std::vector<VpdField>& fields) {
        Resource(0x91, FieldsLength(fields));
        for (const VpdField& f : fields) Field(f);
        return *this;
    }
    VpdBytes& End() {
        bytes_.push_back(0x78);
        return *this;
    }
    VpdBytes& Raw(const std::vector<std::uint8_t>& raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bytes padded (or cut) to size with fill.
    std::vector<std::uint8_t> Padded(std::size_t size, std::uint8_t fill = 0) const {
        std::vector<std::uint8_t> out = bytes_;
        out.resize(size, fill);
        return out;
    }

private:
    static std::size_t FieldsLength(const std::vector<VpdField>& fields) {
        std::size_t n = 0;
        for (const VpdField& f : fields) n += 3 + f.data.size();
        return n;
    }
    void Resource(std::uint8_t tag, std::size_t length) {
        bytes_.push_back(tag);
        bytes_.push_back(static_cast<std::uint8_t>(length));
        bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
    }
    void Field(const VpdField& f) {
        bytes_.push_back(static_cast<std::uint8_t>(f.keyword.at(0)));
        bytes_.push_back(static_cast<std::uint8_t>(f.keyword.at(1)));
        bytes_.push_back(static_cast<std::uint8_t>(f.lengthByte >= 0 ? f.lengthByte : f.data.size()));
        bytes_.insert(bytes_.end(), f.data.begin(), f.data.end());
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace hxm::test
