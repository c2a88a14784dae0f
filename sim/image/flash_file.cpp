/*
 * Turns a JSON plan into the bytes of a flash image file: a table at the front, then the
 * components it lists, each on a 4 KiB boundary. BuildFlashFile starts from the defaults of a
 * named family, lets the plan's keys replace them, has BuildComponent make the bytes and table
 * entry of each region, and only then lays out and writes the table, since offsets need the final
 * sizes. A requested flaw is applied at the stage it concerns: the region list, the component
 * bytes, the adapters, or the finished table. The helpers report failure through their result and
 * leave the reason in `error`.
 */
#include "sim/image/flash_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ground/le.h"
#include "sim/image/flash_components.h"
#include "sim/image/flash_family.h"
#include "sim/image/region_contents.h"

namespace hxsim::image {
namespace {

// The table header, each region entry and the time stamp fill one slot each; the card-type lists
// follow the last slot.
constexpr std::size_t kSlot = 32;
// Used twice: for the block that holds the number of lists, and for the type and count in front of
// each list's entries.
constexpr std::size_t kListHeader = 8;
constexpr std::size_t kListEntry = 8;
constexpr std::size_t kComponentAlign = 0x1000;
constexpr std::uint16_t kAnyId = 0xFFFF;

// An entry here only makes the name acceptable; the change itself is coded in BuildFlashFile.
// Flaws tied to one region type do nothing when the plan has no such region, as with
// "component-checksum-off" and a file without region 0x97.
constexpr std::array kFlaws = {
    FileFlaw{"wrong-signature", "the table does not start with VFIM or VILT"},
    FileFlaw{"table-version", "tableVersion 3"},
    FileFlaw{"table-checksum-off", "tableCheckSum off by one (the file is otherwise sound)"},
    FileFlaw{"component-checksum-off", "the firmware component's 32-bit sum is not zero"},
    FileFlaw{"truncated", "the file ends inside its last component"},
    FileFlaw{"table-past-end", "the file ends inside the table's card-type lists"},
    FileFlaw{"table-length-lies", "tableLength is larger than the table"},
    FileFlaw{"region-adapter-lacks", "a component for a region the family's adapters do not have"},
    FileFlaw{"wrong-family", "the card-type lists name the adapters of another family"},
    FileFlaw{"wrong-vendor", "the card-type lists name another PCI vendor"},
    FileFlaw{"zero-length-rom", "the iSCSI boot code chain starts with an image of length 0"},
    FileFlaw{"oversize-component", "the firmware component is larger than the adapter's firmware region"},
    FileFlaw{"no-firmware-for-revision", "firmware only for chip revision 0x54 (region 0x74)"},
};

struct Adapter {
    std::uint16_t vendorId = kFileVendorId;
    std::uint16_t deviceId = 0;
    std::uint16_t ssvid = kAnyId;
    std::uint16_t ssdid = kAnyId;
};

// `otherFamily` must name another entry of the table in FindFamily, because the wrong-family flaw
// dereferences the lookup's result without a test.
struct FamilyPlan {
    std::string_view name;
    std::uint16_t iscsiDevice;         // the function the glue serves
    std::vector<std::uint16_t> devices;  // the functions the file lists
    std::vector<std::uint16_t> regions;  // in the update's order
    std::uint16_t lacking;               // a region code its adapters do not have
    std::string_view otherFamily;        // for the wrong-family flaw
    std::uint16_t subSystemId;           // the EFI and FCode images are made for it
};

// The result points into a static table, so callers may keep it; nullptr means an unknown name.
const FamilyPlan* FindFamily(std::string_view name) {
    static const std::vector<FamilyPlan> kPlans = {
        {"harrier", 0x6E22, {0x6E22, 0x6E20, 0x6E21}, {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97}, 0xA4, "kestrel", 0x125},
        {"kestrel", 0x6E32, {0x6E32, 0x6E30, 0x6E31, 0x6F31},
         {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97}, 0xB1, "osprey", 0x130},
        {"osprey", 0x6E42, {0x6E42, 0x6E40, 0x6E41}, {0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0x97, 0xA3, 0xB1}, 0x01,
         "harrier", 0x142},
        {"merlin", 0x6E00, {0x6E00, 0x6E01}, {0x40, 0x01, 0x2E}, 0xA4, "harrier", 0x100},
    };
    for (const auto& p : kPlans)
        if (p.name == name) return &p;
    return nullptr;
}

// A number given as a JSON number or as a text ("0x6E22", "12").
bool Number(const nlohmann::json& j, const char* key, std::uint32_t limit, std::uint32_t& out, std::string& error) {
    // A missing key succeeds and leaves `out` alone, so callers load the default into `out` before
    // the call.
    if (!j.contains(key)) return true;
    const auto& v = j.at(key);
    std::uint64_t n = 0;
    // Negative integers and fractions match neither this branch nor the text one and end in the
    // "must be a number" error.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else if (v.is_string()) {
        const std::string text = v.get<std::string>();
        char* end = nullptr;
        // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The
        // test below needs the empty case spelled out, because an empty text also leaves `end` at
        // a terminator.
        n = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || end == nullptr || *end != '\0') {
            error = std::string("\"") + key + "\" is not a number: " + text;
            return false;
        }
    } else {
        error = std::string("\"") + key + "\" must be a number";
        return false;
    }
    // The limit is 32 bits wide, so the narrowing below loses nothing; callers pass 0xFFFF for
    // values they later store in 16 bits.
    if (n > limit) {
        error = std::string("\"") + key + "\" is too large";
        return false;
    }
    out = static_cast<std::uint32_t>(n);
    return true;
}

// Two parts are enough: "5.3" gives 5, 3, 0. The subminor is held to 255 although its field has 16
// bits, because the table stores it in one byte. `v` changes only on success.
bool ParseVersion(const std::string& text, Version3& v) {
    unsigned a = 0, b = 0, c = 0;
    const int n = std::sscanf(text.c_str(), "%u.%u.%u", &a, &b, &c);
    if (n < 2 || a > 255 || b > 255 || c > 255) return false;
    v = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint16_t>(c)};
    return true;
}

bool VersionKey(const nlohmann::json& j, const char* key, Version3& v, std::string& error) {
    if (!j.contains(key)) return true;
    if (!j.at(key).is_string() || !ParseVersion(j.at(key).get<std::string>(), v)) {
        error = std::string("\"") + key + "\" must read major.minor[.subminor]";
        return false;
    }
    return true;
}

// Picks the branch of BuildComponent for a region without a "content" key. It compares the full
// 16-bit type, so a type above 0xFF is plain data even if its low byte is a known code.
std::string DefaultContent(std::uint16_t type) {
    switch (type) {
        case region::kFirmware:
        case region::kFirmwareRev54: return "firmware";
        case region::kCrbInit:
        case region::kBootLoader:
        case region::kPegTune: return "trailer";
        case region::kFcFirmware:
        case region::kFcoeFirmware: return "text";
        case region::kFcoeBootCode:
        case region::kNicBootCode:
        case region::kIscsiBootCode:
        case region::kFcoeBootCode2: return "boot";
        default: return "data";
    }
}

// Harrier and merlin both end at the Gen2 device; BuildComponent puts merlin's own device ID in
// its boot chains instead.
std::uint16_t FamilyDeviceFor(const FamilyPlan& family) {
    // The boot code device IDs follow the simulated family of the same base.
    return family.name == "kestrel" ? kDeviceGen3 : family.name == "osprey" ? kDeviceGen3Osprey : kDeviceGen2;
}

// Binary mode keeps the bytes as they are on platforms that translate line ends. An empty file
// gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Component {
    // The offset stays unset until BuildFlashFile has built all components and places them.
    FileRegion entry;
    std::vector<std::uint8_t> bytes;
};

std::optional<Component> BuildComponent(const FamilyPlan& family, const nlohmann::json& r, const Version3& firmware,
                                        const Version3& boot, std::string& error) {
    Component c;
    // Zero stands for "not given": a size of 0 selects the default length of the content kind
    // chosen below.
    std::uint32_t type = 0, size = 0, chip = 0, mask = 0;
    if (!r.is_object() || !r.contains("type")) {
        error = "every region needs a \"type\"";
        return std::nullopt;
    }
    if (!Number(r, "type", 0xFFFF, type, error) || !Number(r, "size", 0x4000000, size, error) ||
        !Number(r, "chipRevision", 0xFFFF, chip, error) || !Number(r, "cardTypeMask", 0xFFFF, mask, error))
        return std::nullopt;
    // An explicit "content" overrides the type's usual one, so a firmware region can be filled
    // with the plain data pattern, for example.
    const std::string content = r.value("content", DefaultContent(static_cast<std::uint16_t>(type)));
    const bool isBoot = content == "boot";
    // Boot chains default to the plan's bootVersion and everything else to firmwareVersion; the
    // region's own "version" key wins over both.
    Version3 version = isBoot ? boot : firmware;
    if (!VersionKey(r, "version", version, error)) return std::nullopt;
    const auto code = static_cast<std::uint8_t>(type);
    if (content == "firmware") {
        const std::size_t n = size != 0 ? size : 0x4000;
        // The sum covers the whole component, so there is no erased tail and a change to any
        // single byte breaks the zero sum.
        c.bytes = BuildFirmwareComponent(version, n, n, code);
    } else if (content == "trailer") {
        const std::uint32_t signature = TrailerSignature(code);
        // Reached when a plan asks for "trailer" content on a type other than 0x70, 0x72 or 0x73.
        if (signature == 0) {
            error = "region type has no trailer component";
            return std::nullopt;
        }
        c.bytes = BuildTrailerComponent(signature, version, size != 0 ? size : 0x1000, code);
    } else if (content == "text") {
        c.bytes = BuildTextFirmwareComponent(code == region::kFcFirmware ? "FC" : "FCoE", version,
                                             size != 0 ? size : 0x1000, code);
    } else if (isBoot) {
        // With a given ROM file the keys deviceId, ssdid and codeTypes are not read, and the
        // table's version still comes from the plan, not from the ROM.
        if (r.contains("optionRom")) {
            auto rom = ReadWholeFile(r.at("optionRom").get<std::string>(), error);
            if (!rom) return std::nullopt;
            c.bytes = WithLocator(std::move(*rom));
        } else {
            BootChainPlan chain;
            std::uint32_t device = BootChainDevice(FamilyDeviceFor(family), code);
            // Has to come before the "deviceId" lookup, so that a value in the plan still replaces
            // merlin's default.
            if (family.name == "merlin") device = family.iscsiDevice;
            if (!Number(r, "deviceId", 0xFFFF, device, error)) return std::nullopt;
            chain.deviceId = static_cast<std::uint16_t>(device);
            std::uint32_t ssdid = family.subSystemId;
            if (!Number(r, "ssdid", 0xFFFF, ssdid, error)) return std::nullopt;
            chain.subVendorId = kFileVendorId;
            chain.subSystemId = static_cast<std::uint16_t>(ssdid);
            chain.model = "VNE-FILE";
            chain.major = version.major;
            chain.minor = version.minor;
            chain.imageSize = 0x800;
            chain.seed = static_cast<std::uint8_t>(code + 0x30);
            if (r.contains("codeTypes")) chain.codeTypes = r.at("codeTypes").get<std::vector<std::uint8_t>>();
            c.bytes = BuildBootChain(chain);
        }
        // Runs after the locator is appended: a larger size pads with erased bytes, a smaller one
        // cuts the end of the chain, locator included.
        if (size != 0) c.bytes.resize(size, 0xFF);
    } else if (content == "data") {
        c.bytes.assign(size != 0 ? size : 0x400, 0);
        // A pattern that depends on the region code and repeats every 256 bytes: code 0x40 starts
        // 0x40, 0x4D, 0x5A.
        for (std::size_t i = 0; i < c.bytes.size(); ++i) c.bytes[i] = static_cast<std::uint8_t>(code + i * 13);
    } else {
        error = "unknown region content \"" + content + "\"";
        return std::nullopt;
    }
    c.entry.type = static_cast<std::uint16_t>(type);
    c.entry.version[0] = version.major;
    c.entry.version[1] = version.minor;
    c.entry.version[2] = static_cast<std::uint8_t>(version.subminor);
    // Taken from the bytes really built, because the default lengths and ROM files are not in the
    // plan's "size".
    c.entry.size = static_cast<std::uint32_t>(c.bytes.size());
    c.entry.cardTypeMask = static_cast<std::uint16_t>(mask);
    c.entry.chipRevision = static_cast<std::uint16_t>(chip);
    return c;
}

std::vector<Adapter> FamilyAdapters(const FamilyPlan& family) {
    std::vector<Adapter> out;
    for (auto d : family.devices) out.push_back({kFileVendorId, d, kAnyId, kAnyId});
    return out;
}

bool ParseAdapters(const nlohmann::json& plan, std::vector<Adapter>& out, std::string& error) {
    if (!plan.contains("adapters")) return true;
    if (!plan.at("adapters").is_array()) {
        error = "\"adapters\" must be a list";
        return false;
    }
    // The plan's list replaces the family's adapters as a whole, so an empty list leaves none. An
    // adapter without a "deviceId" gets 0.
    out.clear();
    for (const auto& a : plan.at("adapters")) {
        Adapter x;
        std::uint32_t v = x.vendorId, d = 0, sv = x.ssvid, sd = x.ssdid;
        if (!Number(a, "vendorId", 0xFFFF, v, error) || !Number(a, "deviceId", 0xFFFF, d, error) ||
            !Number(a, "ssvid", 0xFFFF, sv, error) || !Number(a, "ssdid", 0xFFFF, sd, error))
            return false;
        out.push_back({static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(sv),
                       static_cast<std::uint16_t>(sd)});
    }
    return true;
}

// The size of the flash region of `code` in the simulated family, 0 when absent.
std::uint32_t SimulatedRegionSize(const FamilyPlan& family, std::uint16_t code) {
    const auto info = FamilyForDevice(FamilyDeviceFor(family));
    if (!info) return 0;
    for (const auto& r : info->regions)
        if (r.code == code) return r.size;
    return 0;
}

}  // namespace

std::span<const FileFlaw> FlashFileFlaws() { return kFlaws; }

// Adds little-endian 16-bit words modulo 65536. The length is clipped to the buffer, and an odd
// last byte is left out.
std::uint16_t TableSum16(std::span<const std::uint8_t> bytes, std::size_t length) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 2 <= std::min(length, bytes.size()); i += 2)
        sum = static_cast<std::uint16_t>(sum + hxm::LoadLe16(bytes.data(), i));
    return sum;
}

std::optional<FlashFile> BuildFlashFile(const nlohmann::json& plan, std::string& error) {
    if (!plan.is_object()) {
        error = "a plan is a JSON object";
        return std::nullopt;
    }
    const std::string familyName = plan.value("family", std::string("harrier"));
    const FamilyPlan* family = FindFamily(familyName);
    if (family == nullptr) {
        error = "unknown family \"" + familyName + "\" (harrier, kestrel, osprey, merlin)";
        return std::nullopt;
    }
    const std::string flaw = plan.value("flaw", std::string());
    // Checked before anything is built, so a misspelled flaw is an error and not a sound file.
    if (!flaw.empty() && std::none_of(kFlaws.begin(), kFlaws.end(), [&](const FileFlaw& f) { return f.name == flaw; })) {
        error = "unknown flaw \"" + flaw + "\"";
        return std::nullopt;
    }
    std::uint32_t tableVersion = 2, cardType = 0;
    Version3 imageVersion{4, 2, 0}, firmware{5, 3, 1}, boot{2, 11, 0};
    if (!Number(plan, "tableVersion", 0xFFFF, tableVersion, error) || !Number(plan, "cardType", 0xFFFF, cardType, error) ||
        !VersionKey(plan, "imageVersion", imageVersion, error) || !VersionKey(plan, "firmwareVersion", firmware, error) ||
        !VersionKey(plan, "bootVersion", boot, error))
        return std::nullopt;
    std::string signature = plan.value("signature", std::string("VFIM"));
    // Exactly four bytes are copied into the table below.
    if (signature.size() != 4) {
        error = "\"signature\" has four characters";
        return std::nullopt;
    }
    std::vector<Adapter> adapters = FamilyAdapters(*family);
    if (!ParseAdapters(plan, adapters, error)) return std::nullopt;

    // The regions: the plan's, or the family's own set.
    nlohmann::json regions = nlohmann::json::array();
    if (plan.contains("regions")) {
        regions = plan.at("regions");
        if (!regions.is_array()) {
            error = "\"regions\" must be a list";
            return std::nullopt;
        }
    } else {
        // Only the type is given here; BuildComponent derives content, size and version from it.
        for (auto code : family->regions) {
            nlohmann::json r = {{"type", code}};
            if (family->name == "merlin" && code == 0x40) r["size"] = 0x800;
            regions.push_back(r);
        }
    }
    // Added before the build, so the extra region gets real bytes and an ordinary table entry, in
    // last place.
    if (flaw == "region-adapter-lacks") regions.push_back({{"type", family->lacking}});
    if (flaw == "no-firmware-for-revision") {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& r : regions) {
            std::uint32_t type = 0;
            std::string ignored;
            // The result is ignored on purpose: an unreadable type leaves 0, the region is kept,
            // and BuildComponent reports the error.
            Number(r, "type", 0xFFFF, type, ignored);
            if (type != region::kFirmware) kept.push_back(r);
        }
        kept.push_back({{"type", region::kFirmwareRev54}, {"chipRevision", 0x54}});
        regions = kept;
    }
    if (flaw == "oversize-component") {
        for (auto& r : regions) {
            std::uint32_t type = 0;
            std::string ignored;
            Number(r, "type", 0xFFFF, type, ignored);
            // One 4 KiB step more than the simulated region holds: for harrier 0x80000 + 0x1000 =
            // 0x81000 bytes.
            if (type == region::kFirmware) r["size"] = SimulatedRegionSize(*family, region::kFirmware) + 0x1000;
        }
    }

    std::vector<Component> components;
    for (const auto& r : regions) {
        auto c = BuildComponent(*family, r, firmware, boot, error);
        if (!c) return std::nullopt;
        components.push_back(std::move(*c));
    }
    if (components.size() > 255) {
        error = "at most 255 regions";
        return std::nullopt;
    }
    if (flaw == "zero-length-rom") {
        for (auto& c : components) {
            if (c.entry.type != region::kIscsiBootCode || c.bytes.size() < 0x80) continue;
            // The option ROM header keeps the offset of its PCIR structure at 0x18. The image
            // length stands both in header byte 2 and at PCIR + 0x10, in units of 512 bytes, so
            // both are cleared, in the first image only.
            const std::size_t pcir = hxm::LoadLe16(c.bytes.data(), 0x18);
            c.bytes[2] = 0;
            if (pcir + 0x12 <= c.bytes.size()) hxm::StoreLe16(c.bytes.data(), pcir + 0x10, 0);
        }
    }
    if (flaw == "component-checksum-off") {
        // Byte 0x20 lies behind the 16-byte header, and flipping its low bit moves the 32-bit sum
        // by one. The table checksum does not cover components, so it still holds.
        for (auto& c : components)
            if (c.entry.type == region::kFirmware && c.bytes.size() > 0x20) c.bytes[0x20] ^= 0x01;
    }
    if (flaw == "wrong-family") {
        // Replaces adapters given in the plan as well.
        adapters = FamilyAdapters(*FindFamily(family->otherFamily));
    }
    if (flaw == "wrong-vendor") {
        for (auto& a : adapters) a.vendorId = 0x1F0E;
    }

    // The table.
    const std::size_t n = components.size() + 1;  // regionCount: header and entries
    std::vector<std::vector<Adapter>> lists;
    std::vector<std::uint16_t> listTypes;
    // A nonzero card type gets its own list with the same adapters, ahead of the list of type 0
    // that is written in any case.
    if (cardType != 0) {
        lists.push_back(adapters);
        listTypes.push_back(static_cast<std::uint16_t>(cardType));
    }
    lists.push_back(adapters);
    listTypes.push_back(0);
    // The n slots of header and entries, one for the stamp, the list count, then the lists.
    // Harrier's defaults, with 7 regions and 3 adapters, give n = 8 and 9 * 32 + 8 + (8 + 3 * 8) =
    // 328 bytes.
    std::size_t tableLength = (n + 1) * kSlot + kListHeader;
    for (const auto& l : lists) tableLength += kListHeader + kListEntry * l.size();
    if (tableLength > 0xFFF0) {
        error = "the table is too long";
        return std::nullopt;
    }
    // Rounds up to the next boundary: a table of 328 bytes puts the first component at 0x1000, and
    // one of 0x1810 bytes there puts the next at 0x3000. After the loop `at` is the file's size.
    std::size_t at = (tableLength + kComponentAlign - 1) / kComponentAlign * kComponentAlign;
    for (auto& c : components) {
        c.entry.offset = static_cast<std::uint32_t>(at);
        at = (at + c.bytes.size() + kComponentAlign - 1) / kComponentAlign * kComponentAlign;
    }
    FlashFile file;
    // Gaps between components read as erased flash, while the table is zeroed so that fields not
    // written below are 0. `t` points into this buffer, which must not grow while `t` is in use.
    file.bytes.assign(at, 0xFF);
    std::uint8_t* t = file.bytes.data();
    std::memset(t, 0, tableLength);
    std::memcpy(t, signature.data(), 4);
    hxm::StoreLe16(t, 4, static_cast<std::uint16_t>(tableVersion));
    hxm::StoreLe16(t, 6, static_cast<std::uint16_t>(tableLength));
    hxm::StoreLe16(t, 10, static_cast<std::uint16_t>(n));
    t[13] = imageVersion.major;
    t[14] = imageVersion.minor;
    t[15] = static_cast<std::uint8_t>(imageVersion.subminor);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& e = components[i].entry;
        std::uint8_t* r = t + (i + 1) * kSlot;
        hxm::StoreLe16(r, 0, e.type);
        r[3] = e.version[0];
        r[4] = e.version[1];
        r[5] = e.version[2];
        // Offset and size are stored as a low and a high 16-bit half: 0x123000 becomes 0x3000,
        // then 0x0012.
        hxm::StoreLe16(r, 6, static_cast<std::uint16_t>(e.offset));
        hxm::StoreLe16(r, 8, static_cast<std::uint16_t>(e.offset >> 16));
        hxm::StoreLe16(r, 10, static_cast<std::uint16_t>(e.size));
        hxm::StoreLe16(r, 12, static_cast<std::uint16_t>(e.size >> 16));
        hxm::StoreLe16(r, 14, e.cardTypeMask);
        hxm::StoreLe16(r, 16, e.chipRevision);
        std::memcpy(file.bytes.data() + e.offset, components[i].bytes.data(), components[i].bytes.size());
        file.regions.push_back(e);
    }
    // The slot right after the last region entry. Its values are constants, not the clock, so the
    // same plan gives the same bytes.
    std::uint8_t* stamp = t + n * kSlot;
    hxm::StoreLe16(stamp, 6, 2026);
    stamp[8] = 12;
    stamp[9] = 24;
    stamp[10] = 9;
    stamp[11] = 30;
    stamp[12] = 0;
    stamp[13] = 4;
    // `p` runs through the lists in the order the length was added up, and ends at tableLength.
    std::size_t p = (n + 1) * kSlot;
    hxm::StoreLe16(t, p, static_cast<std::uint16_t>(lists.size()));
    p += kListHeader;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        hxm::StoreLe16(t, p, listTypes[l]);
        hxm::StoreLe16(t, p + 2, static_cast<std::uint16_t>(lists[l].size()));
        p += kListHeader;
        for (const auto& a : lists[l]) {
            hxm::StoreLe16(t, p, a.vendorId);
            hxm::StoreLe16(t, p + 2, a.deviceId);
            hxm::StoreLe16(t, p + 4, a.ssvid);
            hxm::StoreLe16(t, p + 6, a.ssdid);
            p += kListEntry;
        }
    }
    std::size_t checked = tableLength;
    if (flaw == "table-length-lies") {
        // The sum range grows with the stored length, so the checksum holds over the longer range
        // and only the length is false.
        checked = tableLength + 64;
        hxm::StoreLe16(t, 6, static_cast<std::uint16_t>(checked));
    }
    if (flaw == "table-version") hxm::StoreLe16(t, 4, 3);
    if (flaw == "wrong-signature") std::memcpy(t, "VFIX", 4);
    // Must follow every other edit of the table, and relies on the checksum field still being 0: a
    // sum of 0x1234 stores 0xEDCC, which brings the total to zero.
    hxm::StoreLe16(t, 8, static_cast<std::uint16_t>(0u - TableSum16(file.bytes, checked)));
    if (flaw == "table-checksum-off") hxm::StoreLe16(t, 8, static_cast<std::uint16_t>(hxm::LoadLe16(t, 8) + 1));
    // Reports the length as stored in the header, including the false one.
    file.tableLength = static_cast<std::uint16_t>(checked);

    if (flaw == "truncated" && !components.empty()) {
        const auto& last = components.back().entry;
        // Keeps the first half of the last component, while its table entry and `file.regions`
        // still give the full size.
        file.bytes.resize(last.offset + last.size / 2);
    }
    // Drops the table's last 8 bytes, normally the final adapter entry, and with them all
    // components.
    if (flaw == "table-past-end") file.bytes.resize(tableLength - kListEntry);
    return file;
}

}  // namespace hxsim::image
