// hximage subcommands that write boot code files and firmware download
// images (sound and broken) for tests and the simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace hximage {

// "bootcode": a boot code file (a PCI expansion ROM image chain) by variant.
void AddBootcodeCommand(CLI::App& app, std::function<int()>& run);
// "fwimage": a firmware download image or iSCSI ROM file by variant.
void AddFirmwareImageCommand(CLI::App& app, std::function<int()>& run);
// "flashfile": a flash image file of the later series from a plan.
void AddFlashFileCommand(CLI::App& app, std::function<int()>& run);

// Writes a built file: 0, or 1/2 after a message (unknown variant, no
// output named, write failure).
int WriteVariantFile(const char* command, const std::string& variant, const std::string& output,
                     const std::optional<std::vector<std::uint8_t>>& bytes);

}  // namespace hximage
