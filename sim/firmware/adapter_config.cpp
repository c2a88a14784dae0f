/*
 * Turns a port's JSON settings into changes on an AdapterConfig that already holds a model's
 * values. ApplySettings takes the keys in a fixed order, and small helpers check one value each: a
 * missing key keeps the model's value, and the first bad one puts a message in error and returns
 * false. Fields set before that point stay changed, so a config is of no use after a false return.
 * Order matters where one setting builds on another: the MAC needs the board port, and the VPD
 * needs the board's texts and device ID.
 */
#include "sim/firmware/adapter_config.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/firmware/nvram.h"
#include "sim/image/flash_family.h"

namespace hxsim::fw {
namespace {

// The extra %c catches trailing text: a seventh conversion makes the count 7, so
// aa:bb:cc:dd:ee:ff0 is refused. %2x takes one or two digits, so a:b:c:d:e:f passes too. mac is
// written only after the match.
bool ParseMac(const std::string& text, image::MacAddress& mac) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

bool ParseIpv4(const std::string& text, std::array<std::uint8_t, 4>& ip) {
    unsigned b[4];
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (b[i] > 255) return false;
        ip[i] = static_cast<std::uint8_t>(b[i]);
    }
    return true;
}

bool ParseVersion3(const std::string& text, image::Version3& v) {
    unsigned a, b, c;
    char tail;
    // The count is tested first, so a, b and c are compared only once sscanf has filled them. The
    // limits are the widths of the fields: 7.10.300 passes, 7.256.0 does not.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 65535)
        return false;
    v = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint16_t>(c)};
    return true;
}

// Returns true for a missing key and leaves out alone, so true does not mean that a text was read.
// The limit counts bytes: a UTF-8 character outside ASCII uses up more than one.
bool TextSetting(const nlohmann::json& s, const char* name, std::size_t maxLength, std::string& out,
                 std::string& error) {
    if (!s.contains(name)) return true;
    if (!s.at(name).is_string() || s.at(name).get<std::string>().size() > maxLength) {
        error = std::string("\"") + name + "\" must be a text of at most " + std::to_string(maxLength) + " characters";
        return false;
    }
    out = s.at(name).get<std::string>();
    return true;
}

template <typename T>
bool NumberSetting(const nlohmann::json& s, const char* name, T maxValue, T& out, std::string& error) {
    if (!s.contains(name)) return true;
    // A number parsed from a file is unsigned; one built in code may be signed.
    const auto& value = s.at(name);
    // A fraction such as 5.0 is no integer here and is refused. The sign is tested before the
    // value is read as unsigned, where -1 would turn into a huge number.
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) ||
        value.get<std::uint64_t>() > maxValue) {
        error = std::string("\"") + name + "\" must be a number from 0 to " + std::to_string(maxValue);
        return false;
    }
    // The cast loses nothing, since the value is at most maxValue, itself a T.
    out = static_cast<T>(s.at(name).get<std::uint64_t>());
    return true;
}

bool BoolSetting(const nlohmann::json& s, const char* name, bool& out, std::string& error) {
    if (!s.contains(name)) return true;
    if (!s.at(name).is_boolean()) {
        error = std::string("\"") + name + "\" must be true or false";
        return false;
    }
    out = s.at(name).get<bool>();
    return true;
}

// A list of [keyword, value] pairs, in their order.
bool VpdFields(const nlohmann::json& v, const char* name, std::vector<image::VpdField>& out, std::string& error) {
    // The key must exist, as at() throws otherwise; VpdSetting checks for it before each call.
    const std::string what = std::string("\"vpd\" \"") + name + "\"";
    if (!v.at(name).is_array()) {
        error = what + " must be a list of [keyword, value] pairs";
        return false;
    }
    // The given list replaces the board's fields as a whole and is not merged with them, so an
    // empty list leaves no fields of that kind.
    out.clear();
    for (const auto& pair : v.at(name)) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            error = what + " must be a list of [keyword, value] pairs";
            return false;
        }
        image::VpdField field{pair[0].get<std::string>(), pair[1].get<std::string>()};
        // A VPD field stores its length in one byte, hence 255.
        if (field.keyword.size() != 2 || field.value.size() > 255) {
            error = what + ": a keyword is two characters and a value at most 255 bytes";
            return false;
        }
        out.push_back(std::move(field));
    }
    return true;
}

// "vpd": the VPD of the port, field by field. What it leaves out is the
// board's: its identifier, read-only and read/write fields (none on Gen1
// boards). The flash package version field follows the read-only fields.
bool VpdSetting(const nlohmann::json& s, AdapterConfig& c, std::string& error) {
    if (!s.contains("vpd")) return true;
    const auto& v = s.at("vpd");
    if (!v.is_object()) {
        error = "\"vpd\" must be an object";
        return false;
    }
    const bool gen1 = !IsGen2OrLater(c.generation());
    const std::size_t size = gen1 ? kNvramVpdSize : image::kFlashVpdSize;
    // The defaults come from a copy without the package version and without an earlier VPD. The
    // version field is added further down from c.board, which still has it, once the read-only
    // list is settled; left in here, it could come before the caller's fields or twice.
    image::BoardIdentity plain = c.board;
    plain.flashPackageVersion.clear();
    plain.vpd.reset();
    image::VpdContents contents = image::BoardVpd(plain, size);
    if (gen1) contents.readWrite.clear();
    // 0xFFFF is the most a 16-bit length can state. A text that passes here may still be too long
    // for the port's VPD, which the trial build below finds out.
    if (!TextSetting(v, "identifier", 0xFFFF, contents.identifier, error)) return false;
    if (v.contains("readOnly") && !VpdFields(v, "readOnly", contents.readOnly, error)) return false;
    if (v.contains("readWrite") && !VpdFields(v, "readWrite", contents.readWrite, error)) return false;
    bool noVersion = false, noEndTag = false, badChecksum = false;
    if (!BoolSetting(v, "noFlashPackageVersion", noVersion, error)) return false;
    if (!BoolSetting(v, "noEndTag", noEndTag, error)) return false;
    if (!BoolSetting(v, "badChecksum", badChecksum, error)) return false;
    if (noEndTag && badChecksum) {
        error = "\"vpd\" takes one of \"noEndTag\" and \"badChecksum\"";
        return false;
    }
    if (!noVersion) {
        if (auto ffv = image::FlashPackageVersionField(c.board)) contents.readOnly.push_back(*ffv);
    }
    const auto defect = noEndTag      ? image::VpdDefect::NoEndTag
                        : badChecksum ? image::VpdDefect::BadChecksum
                                      : image::VpdDefect::None;
    // The built bytes are dropped: this run only proves that the contents can be laid out. Until
    // it succeeds nothing in c has changed, so a refused VPD leaves the config as it came.
    if (!image::BuildVpd(contents, defect)) {
        error = "\"vpd\" does not fit the " + std::to_string(size) + " bytes of the port's VPD";
        return false;
    }
    c.board.vpd = std::move(contents);
    // Written only when a defect was asked for, so a flaw the model brought along survives a plain
    // "vpd" object.
    if (defect != image::VpdDefect::None) c.flaws.vpdDefect = defect;
    return true;
}

}  // namespace

// An ID not listed here counts as Gen1, so a "deviceId" setting of 0, for example, moves the port
// to the Gen1 paths.
Generation GenerationOf(std::uint16_t deviceId) {
    switch (deviceId) {
        case image::kDeviceGen2:
            return Generation::Gen2;
        case image::kDeviceGen3:
        case image::kDeviceGen3Osprey:
            return Generation::Gen3;
        default:
            return Generation::Gen1;
    }
}

// Settings that are not an object, such as null, leave the model as it is and count as success.
bool ApplySettings(const nlohmann::json& s, AdapterConfig& c, std::string& error) {
    if (!s.is_object()) return true;
    for (const char* key : {"isns", "dcbx"}) {
        if (!s.contains(key)) continue;
        if (!s.at(key).is_object()) {
            error = std::string("\"") + key + "\" must be an object";
            return false;
        }
        // Only the outer type is checked here. The object is stored whole under its key, replacing
        // what was there for that key.
        c.networkSettings[key] = s.at(key);
    }
    std::string text;
    if (!TextSetting(s, "serialNumber", 27, c.board.serialNumber, error)) return false;
    if (!ApplyDiagSettings(s, c.diag, error)) return false;
    if (!TextSetting(s, "boardString", 15, c.boardString, error)) return false;
    if (!TextSetting(s, "oemModel", 8, c.board.oemModel, error)) return false;
    if (!TextSetting(s, "driverVersion", 127, c.driverVersion, error)) return false;
    // Must be read before "mac", which subtracts the port number from the address.
    if (!NumberSetting<std::uint16_t>(s, "boardPort", 3, c.boardPort, error)) return false;
    if (!NumberSetting<std::uint32_t>(s, "pciFunction", 7, c.pciFunction, error)) return false;
    std::uint16_t boardId = 0;
    // The key is tested here because NumberSetting also returns true when it is missing; without
    // the test, a port with no "boardId" would get 0 in all four records.
    if (s.contains("boardId")) {
        if (!NumberSetting<std::uint16_t>(s, "boardId", 0xFFFF, boardId, error)) return false;
        c.board.boardId = c.nvramBoardId = c.chipRecordBoardId = c.mailboxBoardId = boardId;
    }
    if (!NumberSetting<std::uint16_t>(s, "mailboxBoardId", 0xFFFF, c.mailboxBoardId, error)) return false;
    // The chip record; the device ID alone also decides the series.
    if (!NumberSetting<std::uint16_t>(s, "deviceId", 0xFFFF, c.board.deviceId, error)) return false;
    if (!NumberSetting<std::uint16_t>(s, "subVendorId", 0xFFFF, c.board.subVendorId, error)) return false;
    if (!NumberSetting<std::uint16_t>(s, "subSystemId", 0xFFFF, c.board.subSystemId, error)) return false;
    if (!NumberSetting<std::uint8_t>(s, "chipRevision", 0xFF, c.chipRevision, error)) return false;
    if (!BoolSetting(s, "chipRevisionValid", c.chipRevisionValid, error)) return false;
    text.clear();
    if (!TextSetting(s, "mac", 17, text, error)) return false;
    // An empty text is treated like a missing key and keeps the model's address.
    if (!text.empty()) {
        image::MacAddress mac;
        if (!ParseMac(text, mac)) {
            error = "\"mac\" must read aa:bb:cc:dd:ee:ff";
            return false;
        }
        // The board's base address is the one that gives this port the address.
        mac[5] = static_cast<std::uint8_t>(mac[5] - c.boardPort);
        // Only the last byte was moved, modulo 256. With board port 1, an address ending in ee:10
        // is stored as ee:0f, and one ending in ee:00 as ee:ff, with no borrow from the fifth
        // byte.
        c.board.baseMac = mac;
    }
    // TextSetting does not touch text when the key is missing, so without this the MAC text would
    // be parsed as an IP address.
    text.clear();
    if (!TextSetting(s, "ipAddress", 15, text, error)) return false;
    if (!text.empty() && !ParseIpv4(text, c.ipAddress)) {
        error = "\"ipAddress\" must be an IPv4 address";
        return false;
    }
    text.clear();
    if (!TextSetting(s, "firmwareVersion", 31, text, error)) return false;
    if (!text.empty()) {
        image::Version3 v;
        if (!ParseVersion3(text, v)) {
            error = "\"firmwareVersion\" must read major.minor.subminor";
            return false;
        }
        c.board.firmware = v;
        c.firmwareVersionText = text;
        // Three parts fill four words, the last one zero: 7.4.22 becomes 7, 4, 22, 0. The text
        // above keeps the spelling of the setting.
        c.detailFirmwareVersion = {v.major, v.minor, v.subminor, 0};
    }
    text.clear();
    if (!TextSetting(s, "flashPackageVersion", 8, text, error)) return false;
    if (!text.empty()) {
        image::Version3 v;
        if (!ParseVersion3(text, v) || text.size() != 8) {
            error = "\"flashPackageVersion\" must read aa.bb.cc";
            return false;
        }
        c.board.flashPackageVersion = text;
        // The parts are read as decimal despite leading zeros, so 07.08.31 gives 7, 8, 31, 0,
        // while the board keeps the text with its zeros.
        c.detailSecondVersion = {v.major, v.minor, v.subminor, 0};
    }
    // Last: it takes the board's texts and series as the settings above left them.
    return VpdSetting(s, c, error);
}

}  // namespace hxsim::fw
