// hximage bootcode: boot code files of first-series adapters.
#include "hximage/bootcode_commands.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "hximage/image_source.h"
#include "sim/image/bootcode_chain.h"

namespace hximage {

// Shared by bootcode and fwimage. The caller has built the bytes before this runs, and the output
// name is checked first, so a missing --output combined with an unknown variant gives 2, not 1.
int WriteVariantFile(const char* command, const std::string& variant, const std::string& output,
                     const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (output.empty()) {
        std::cerr << "hximage: " << command << " needs --output\n";
        return 2;
    }
    // nullopt is what marks an unknown variant; an empty vector would pass this test and produce
    // an empty file.
    if (!bytes) {
        std::cerr << "hximage: unknown " << command << " variant " << variant << '\n';
        return 1;
    }
    std::string error;
    if (!WriteFile(output, *bytes, error)) {
        std::cerr << "hximage: " << error << '\n';
        return 1;
    }
    return 0;
}

// Parsing merely stores the action in run; main calls it once the whole command line has been
// accepted. The callback holds run by reference, so run must outlive the parse.
void AddBootcodeCommand(CLI::App& app, std::function<int()>& run) {
    struct Options {
        std::string variant = "chain";
        unsigned model = 0x6110;
        std::string output;
        bool list = false;
    };
    // CLI11 fills these fields after this function has returned, so the lambdas share ownership; a
    // plain local would be gone by then.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("bootcode", "Write a boot code file (PCI expansion ROM image chain)");
    command->add_option("--variant", options->variant, "Variant of the file (see --list)");
    command->add_option("--model-code", options->model, "Model code the images are built for, such as 0x6132")
        ->check(CLI::Range(0u, 0xFFFFu));
    command->add_option("-o,--output", options->output, "File to write");
    command->add_flag("--list", options->list, "List the variants");
    command->callback([options, &run] {
        run = [options] {
            if (options->list) {
                for (const auto& v : hxsim::image::BootcodeVariants()) {
                    std::printf("%-20.*s %.*s\n", static_cast<int>(v.name.size()), v.name.data(),
                                static_cast<int>(v.description.size()), v.description.data());
                }
                return 0;
            }
            // The range check on --model-code stops at 0xFFFF, so the cast to 16 bits drops
            // nothing.
            return WriteVariantFile("bootcode", options->variant, options->output,
                                    hxsim::image::BuildBootcodeVariant(options->variant,
                                                                       static_cast<std::uint16_t>(options->model)));
        };
    });
}

}  // namespace hximage
