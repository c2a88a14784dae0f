// hximage fwimage: firmware download images and iSCSI ROM files of
// first-series adapters.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "hximage/bootcode_commands.h"
#include "hximage/image_source.h"
#include "sim/image/fw_image_download.h"

namespace hximage {

// Follows the same pattern as bootcode: the callback stores the action in run, and
// WriteVariantFile handles the messages and exit codes.
void AddFirmwareImageCommand(CLI::App& app, std::function<int()>& run) {
    struct Options {
        std::string variant = "firmware";
        // The digits are read as decimal here, unlike the model code of bootcode, whose default
        // 0x6110 is 24848. The two options are not interchangeable.
        unsigned modelNumber = 6110;
        std::size_t size = 0;
        std::string output;
        bool list = false;
    };
    // Shared ownership keeps the option fields alive from the parse until the stored action has
    // run.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("fwimage", "Write a firmware download image or iSCSI ROM file");
    command->add_option("--variant", options->variant, "Variant of the file (see --list)");
    command->add_option("--model-number", options->modelNumber, "Model number of the header: 6110, 6122 or 6132");
    // The upper bound is inclusive: 0x1000000 is 16777216 bytes, or 16 MiB. Larger sizes are
    // refused during the parse, before an image is built.
    command->add_option("--size", options->size, "File size in bytes (0: the variant's own)")
        ->check(CLI::Range(std::size_t{0}, std::size_t{0x1000000}));
    command->add_option("-o,--output", options->output, "File to write");
    command->add_flag("--list", options->list, "List the variants");
    command->callback([options, &run] {
        run = [options] {
            if (options->list) {
                for (const auto& v : hxsim::image::FirmwareVariants()) {
                    std::printf("%-18.*s %.*s\n", static_cast<int>(v.name.size()), v.name.data(),
                                static_cast<int>(v.description.size()), v.description.data());
                }
                return 0;
            }
            // The image is built while the arguments are evaluated, so this happens even when
            // --output turns out to be missing.
            return WriteVariantFile("fwimage", options->variant, options->output,
                                    hxsim::image::BuildFirmwareVariant(options->variant, options->modelNumber,
                                                                       options->size));
        };
    });
}

}  // namespace hximage
