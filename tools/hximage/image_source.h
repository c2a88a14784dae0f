// What hximage builds its files from: a board of the simulator's catalogue,
// adjusted by the command line, and the flash or NVRAM it leaves the factory
// with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/adapter_config.h"
#include "sim/image/flash_image.h"

namespace hximage {

struct BoardOptions {
    std::string model;
    unsigned boardPort = 0;
    std::string serialNumber;
    std::string mac;
    std::string oemModel;
    std::string firmwareVersion;
    std::string flashPackageVersion;
};

// nullopt with a message for an unknown model or a malformed option.
std::optional<hxsim::fw::AdapterConfig> ResolveBoard(const BoardOptions& options, std::string& error);

// The whole flash (Gen2 and Gen3 boards).
std::optional<hxsim::image::FlashImage> BoardFlash(const hxsim::fw::AdapterConfig& config, std::string& error);

// One region of the flash by code; the layout table (8-byte header and the
// entries); the VPD (1024 bytes from the VPD region, or the 128 NVRAM bytes
// of a Gen1 board); the NVRAM.
std::optional<std::vector<std::uint8_t>> BoardRegion(const hxsim::fw::AdapterConfig& config, std::uint8_t code,
                                                     std::string& error);
std::optional<std::vector<std::uint8_t>> BoardLayoutTable(const hxsim::fw::AdapterConfig& config, std::string& error);
std::optional<std::vector<std::uint8_t>> BoardVpd(const hxsim::fw::AdapterConfig& config, std::string& error);
std::vector<std::uint8_t> BoardNvram(const hxsim::fw::AdapterConfig& config);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace hximage
