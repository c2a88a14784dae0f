// Parser of the device map file.
#include "osdep/posix/osd_device_map.h"

#include <cctype>

namespace hxm::osd {

namespace {

// The result is a view into the caller's text, so nothing is copied and it lives only as long as
// that text. Dropping '\r' lets files with CRLF line ends parse like those with LF.
std::string_view Trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts for bytes above
        // 0x7F.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// "0x1F" (hex) or "31" (decimal), all of it, within 32 bits.
bool ParseDword(std::string_view text, std::uint32_t* value) {
    unsigned base = 10;
    // A bare "0x" is too short for this branch, stays decimal and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            // For example 'F' becomes 'f', and 'f' - 'a' + 10 gives 15.
            digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            return false;
        }
        result = result * base + digit;
        // Checked after each digit, so the 64-bit result cannot wrap: it is at most 0xFFFFFFFF
        // before the next multiplication. "4294967295" passes, "4294967296" fails at its last
        // digit.
        if (result > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<std::uint32_t>(result);
    return true;
}

// A "Name=value" line; false for a malformed one.
bool ParseValueLine(std::string_view line, std::string_view* name, DeviceMapValue* value) {
    // The first '=' splits the line, so a value may contain more of them: "A=b=c" is the name "A"
    // with the text "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    *name = Trim(line.substr(0, equals));
    if (name->empty()) return false;
    const std::string_view text = Trim(line.substr(equals + 1));
    constexpr std::string_view kDwordTag = "dword:";
    if (text.size() >= kDwordTag.size() && EqualNoCase(text.substr(0, kDwordTag.size()), kDwordTag)) {
        value->type = DeviceMapValue::Type::kDword;
        // Once the tag matches, a bad number makes the whole line malformed; "dword:zz" does not
        // fall back to a string. The type is already set by then, so callers must discard the
        // value on false.
        return ParseDword(Trim(text.substr(kDwordTag.size())), &value->dword);
    }
    value->type = DeviceMapValue::Type::kString;
    value->text.assign(text);
    return true;
}

// Must fold case just as EqualNoCase does, or the index and the direct search would disagree on
// which names match.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

DeviceMapIndex DeviceMapIndex::Parse(std::string_view contents) {
    DeviceMapIndex index;
    std::unordered_map<std::string, DeviceMapValue>* current = nullptr;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        const std::string_view line = Trim(contents.substr(0, end));
        // A last line without '\n' uses up the rest; otherwise the '\n' is skipped too, so each
        // round shortens the text and the loop ends.
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // A key that appears again gets its existing map back, so its sections merge. A key
        // without values is still entered, which makes empty() false.
        if (line.front() == '[') {
            // As in FindDeviceMapValue: a malformed key line ends the key before it.
            current = line.size() >= 2 && line.back() == ']'
                          ? &index.keys_[Lower(Trim(line.substr(1, line.size() - 2)))]
                          : nullptr;
            continue;
        }
        if (current == nullptr) continue;
        std::string_view name;
        DeviceMapValue candidate;
        // try_emplace leaves an existing entry alone, so the first valid line wins; a malformed
        // one enters nothing and cannot block a later valid one.
        if (ParseValueLine(line, &name, &candidate)) current->try_emplace(Lower(name), std::move(candidate));
    }
    return index;
}

// The pointer refers into the index and must not outlive it. The arguments are lower-cased but not
// trimmed, unlike the names in the file.
const DeviceMapValue* DeviceMapIndex::Find(std::string_view keyPath, std::string_view valueName) const {
    const auto key = keys_.find(Lower(keyPath));
    if (key == keys_.end()) return nullptr;
    const auto value = key->second.find(Lower(valueName));
    return value == key->second.end() ? nullptr : &value->second;
}

// Scans up to the first match, going on through later sections of the same key. *value is written
// only on success.
bool FindDeviceMapValue(std::string_view contents, std::string_view keyPath, std::string_view valueName,
                        DeviceMapValue* value) {
    bool inKey = false;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        const std::string_view line = Trim(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A malformed key line ends the key before it, so that its values
            // are not taken for that key's.
            inKey = line.size() >= 2 && line.back() == ']' &&
                    EqualNoCase(Trim(line.substr(1, line.size() - 2)), keyPath);
            continue;
        }
        if (!inKey) continue;
        std::string_view name;
        // Fresh for each line, so what a failed parse left behind cannot reach the next one.
        DeviceMapValue candidate;
        if (ParseValueLine(line, &name, &candidate) && EqualNoCase(name, valueName)) {
            *value = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace hxm::osd
