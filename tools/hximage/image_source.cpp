/*
 * Turns command line options into an adapter configuration and derives file contents from it.
 * ResolveBoard comes first; the Board functions then take its result and build the flash or NVRAM
 * afresh on each call, so they share no state. Region, layout table and later-generation VPD are
 * cut from a complete flash image, while Gen1 VPD comes from the NVRAM. Failures travel back as
 * nullopt or false with the message in error.
 */
#include "hximage/image_source.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/firmware/models.h"
#include "sim/firmware/nvram.h"

namespace hximage {

std::optional<hxsim::fw::AdapterConfig> ResolveBoard(const BoardOptions& o, std::string& error) {
    auto config = hxsim::fw::MakeModel(o.model, static_cast<std::uint16_t>(o.boardPort));
    if (!config) {
        error = "unknown model \"" + o.model + "\" (see: hximage models)";
        return std::nullopt;
    }
    nlohmann::json settings = nlohmann::json::object();
    // Empty options are left out, so ApplySettings sees just the values that were given and no
    // empty string stands in for a model's own value.
    auto put = [&](const char* name, const std::string& value) {
        if (!value.empty()) settings[name] = value;
    };
    put("serialNumber", o.serialNumber);
    put("mac", o.mac);
    put("oemModel", o.oemModel);
    put("firmwareVersion", o.firmwareVersion);
    put("flashPackageVersion", o.flashPackageVersion);
    if (!hxsim::fw::ApplySettings(settings, *config, error)) return std::nullopt;
    return config;
}

std::optional<hxsim::image::FlashImage> BoardFlash(const hxsim::fw::AdapterConfig& config, std::string& error) {
    return hxsim::image::BuildFlashImage(config.board, config.flaws, error);
}

std::optional<std::vector<std::uint8_t>> BoardRegion(const hxsim::fw::AdapterConfig& config, std::uint8_t code,
                                                     std::string& error) {
    auto flash = BoardFlash(config, error);
    if (!flash) return std::nullopt;
    auto region = hxsim::image::RegionBytes(*flash, code);
    // The lambda is called on the spot to format the code as two hex digits, so 5 reads 0x05. Two
    // digits and the terminator need 3 of the 8 bytes.
    if (!region) error = "the flash of " + config.model + " has no region 0x" + [&] {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", code);
        return std::string(text);
    }();
    return region;
}

std::optional<std::vector<std::uint8_t>> BoardLayoutTable(const hxsim::fw::AdapterConfig& config,
                                                          std::string& error) {
    auto flash = BoardFlash(config, error);
    if (!flash) return std::nullopt;
    return hxsim::image::EncodeLayoutTable(flash->layout);
}

std::optional<std::vector<std::uint8_t>> BoardVpd(const hxsim::fw::AdapterConfig& config, std::string& error) {
    // Gen1 boards take their VPD from a slice of the NVRAM. The offset plus kNvramVpdSize must lie
    // within the built NVRAM, as the iterators are not checked.
    if (!hxsim::fw::IsGen2OrLater(config.generation())) {
        const auto nvram = BoardNvram(config);
        const auto at = hxsim::fw::NvramVpdOffset(config);
        return std::vector<std::uint8_t>(nvram.begin() + at, nvram.begin() + at + hxsim::fw::kNvramVpdSize);
    }
    auto region = BoardRegion(config, hxsim::image::region::kVpd, error);
    // Fixes the length at 1024 bytes: a longer region is cut, a shorter one is padded with zeros.
    if (region) region->resize(1024);
    return region;
}

std::vector<std::uint8_t> BoardNvram(const hxsim::fw::AdapterConfig& config) { return hxsim::fw::BuildNvram(config); }

// An existing file is replaced, and binary mode keeps Windows from expanding 0x0A bytes into line
// ends.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace hximage
