/*
 * Writes and reads vital product data as a run of tagged resources. BuildVpd calls Build, which
 * emits the identifier, the read-only fields with their checksum, the read/write fields and the
 * end tag, in that order, because the checksum sums everything before it. ParseVpd walks the same
 * layout back into field lists, and VpdValue looks a keyword up in them.
 */
#include "sim/image/vpd_image.h"

#include <algorithm>

namespace hxsim::image {
namespace {

void PutLarge(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t length) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
}

bool PutField(std::vector<std::uint8_t>& out, const std::string& keyword, const std::string& value) {
    // The length is a single byte, hence the limit of 255. Both checks come before the first
    // write, so a refused field leaves `out` unchanged.
    if (keyword.size() != 2 || value.size() > 255) return false;
    out.insert(out.end(), keyword.begin(), keyword.end());
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

std::size_t FieldsSize(const std::vector<VpdField>& fields) {
    std::size_t n = 0;
    // Three bytes of keyword and length precede each value. Resource lengths are written before
    // their fields, so they have to be worked out here beforehand.
    for (const auto& f : fields) n += 3 + f.value.size();
    return n;
}

// One attempt with a given count of reserved RV bytes.
std::optional<std::vector<std::uint8_t>> Build(const VpdContents& c, VpdDefect defect, std::size_t rvReserved) {
    std::vector<std::uint8_t> out;
    if (c.identifier.size() > 0xFFFF) return std::nullopt;
    PutLarge(out, kVpdIdentifierTag, c.identifier.size());
    out.insert(out.end(), c.identifier.begin(), c.identifier.end());

    // Adds the RV field: 3 bytes of header, 1 checksum byte and the reserved bytes.
    const std::size_t roLength = FieldsSize(c.readOnly) + 3 + 1 + rvReserved;
    PutLarge(out, kVpdReadOnlyTag, roLength);
    for (const auto& f : c.readOnly)
        if (!PutField(out, f.keyword, f.value)) return std::nullopt;
    out.push_back('R');
    out.push_back('V');
    out.push_back(static_cast<std::uint8_t>(1 + rvReserved));
    const std::size_t checksumAt = out.size();
    out.push_back(0);
    out.insert(out.end(), rvReserved, 0);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < checksumAt; ++i) sum = static_cast<std::uint8_t>(sum + out[i]);
    out[checksumAt] = static_cast<std::uint8_t>(0u - sum);
    // One more than the right value makes the sum 1 instead of 0.
    if (defect == VpdDefect::BadChecksum) out[checksumAt] = static_cast<std::uint8_t>(out[checksumAt] + 1);

    // The read/write part: its fields, then RW taking what is left before the
    // end tag (at most one field's worth).
    const std::size_t fixed = out.size() + 3 + FieldsSize(c.readWrite) + 3 + 1;
    if (fixed > c.size) return std::nullopt;
    const std::size_t rwLength = std::min<std::size_t>(255, c.size - fixed);
    PutLarge(out, kVpdReadWriteTag, FieldsSize(c.readWrite) + 3 + rwLength);
    for (const auto& f : c.readWrite)
        if (!PutField(out, f.keyword, f.value)) return std::nullopt;
    if (!PutField(out, "RW", std::string(rwLength, '\0'))) return std::nullopt;
    if (defect != VpdDefect::NoEndTag) out.push_back(kVpdEndTag);
    out.resize(c.size, 0);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BuildVpd(const VpdContents& contents, VpdDefect defect) {
    // Without an end tag no byte may read as one; the checksum byte is the
    // only one that can turn into 0x78 by chance, and the count of reserved
    // RV bytes moves it.
    for (std::size_t reserved = 0; reserved < 4; ++reserved) {
        auto out = Build(contents, defect, reserved);
        if (!out) return std::nullopt;
        // Each reserved byte raises both the read-only length and the RV length by one, so the
        // checksum normally drops by 2, for example from 0x78 to 0x76. A 0x78 in the contents,
        // such as a lowercase x, survives every attempt and ends in nullopt.
        if (defect != VpdDefect::NoEndTag || std::find(out->begin(), out->end(), kVpdEndTag) == out->end())
            return out;
    }
    return std::nullopt;
}

std::optional<ParsedVpd> ParseVpd(std::span<const std::uint8_t> bytes) {
    ParsedVpd vpd;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t tag = bytes[at];
        if (tag == kVpdEndTag) {
            vpd.endTag = true;
            return vpd;
        }
        if (at + 3 > bytes.size()) return std::nullopt;
        const std::size_t length = bytes[at + 1] | (bytes[at + 2] << 8);
        const std::size_t body = at + 3;
        if (body + length > bytes.size()) return std::nullopt;
        if (tag == kVpdIdentifierTag) {
            vpd.identifier.assign(bytes.begin() + body, bytes.begin() + body + length);
        } else if (tag == kVpdReadOnlyTag || tag == kVpdReadWriteTag) {
            auto& fields = tag == kVpdReadOnlyTag ? vpd.readOnly : vpd.readWrite;
            std::size_t p = body;
            // One or two bytes left over at the end of a resource are ignored, but a value that
            // runs past its resource fails the whole walk.
            while (p + 3 <= body + length) {
                const std::size_t n = bytes[p + 2];
                if (p + 3 + n > body + length) return std::nullopt;
                VpdField f{std::string(bytes.begin() + p, bytes.begin() + p + 2),
                           std::string(bytes.begin() + p + 3, bytes.begin() + p + 3 + n)};
                // The sum runs from offset 0 through the first RV data byte, hence n >= 1;
                // reserved bytes after it do not count. A mismatch does not fail the walk, so
                // callers must test checksumOk, which also stays false when there is no RV.
                if (tag == kVpdReadOnlyTag && f.keyword == "RV" && n >= 1) {
                    std::uint8_t sum = 0;
                    for (std::size_t i = 0; i <= p + 3; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
                    vpd.checksumOk = sum == 0;
                }
                fields.push_back(std::move(f));
                p += 3 + n;
            }
        } else {
            return vpd;  // not a resource: the VPD ended without its end tag
        }
        at = body + length;
    }
    return vpd;
}

std::optional<std::string> VpdValue(const ParsedVpd& vpd, const std::string& keyword) {
    // Read-only fields are searched first, and the first match wins when a keyword occurs twice.
    for (const auto* list : {&vpd.readOnly, &vpd.readWrite})
        for (const auto& f : *list)
            if (f.keyword == keyword) return f.value;
    return std::nullopt;
}

}  // namespace hxsim::image
