// hximage flashfile: flash image files of the later series (an image layout
// table and its components) from a plan, sound or with a flaw.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "hximage/bootcode_commands.h"
#include "hximage/image_source.h"
#include "sim/image/flash_file.h"

namespace hximage {

// The action merges three sources in order: the plan file, then the command line options over its
// keys, then the option ROM placed in its region list. The merged plan goes to BuildFlashFile, and
// the resulting bytes are written.
void AddFlashFileCommand(CLI::App& app, std::function<int()>& run) {
    struct Options {
        std::string plan;
        std::string family;
        std::string flaw;
        std::string optionRom;
        std::string imageVersion;
        std::string firmwareVersion;
        std::string output;
        bool list = false;
    };
    // Held by shared pointer because both the parse and the stored action use the fields after
    // this function has returned.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("flashfile", "Write a flash image file (image layout table and components)");
    command->add_option("--plan", options->plan, "Plan of the file (JSON); its keys yield to the options below");
    command->add_option("--family", options->family, "harrier, kestrel, osprey or merlin");
    command->add_option("--flaw", options->flaw, "A flaw the file carries (see --list)");
    command->add_option("--option-rom", options->optionRom,
                        "A real option ROM file to put into the NIC boot code region (0x2E)");
    command->add_option("--image-version", options->imageVersion, "Image version, major.minor.subminor");
    command->add_option("--firmware-version", options->firmwareVersion, "Firmware version, major.minor.subminor");
    command->add_option("-o,--output", options->output, "File to write");
    command->add_flag("--list", options->list, "List the flaws");
    command->callback([options, &run] {
        run = [options] {
            // Listing comes before the other checks, so --list works without --output and ignores
            // the remaining options.
            if (options->list) {
                for (const auto& f : hxsim::image::FlashFileFlaws()) {
                    std::printf("%-26.*s %.*s\n", static_cast<int>(f.name.size()), f.name.data(),
                                static_cast<int>(f.description.size()), f.description.data());
                }
                return 0;
            }
            if (options->output.empty()) {
                std::cerr << "hximage: flashfile needs --output\n";
                return 2;
            }
            // Without --plan the options fill an empty object, so the later steps can treat both
            // cases alike.
            nlohmann::json plan = nlohmann::json::object();
            if (!options->plan.empty()) {
                std::ifstream in(options->plan);
                // With exceptions switched off, a syntax error yields a discarded value instead of
                // a throw. A file that cannot be opened, broken JSON and a top-level array such as
                // [1] therefore end in the same message and exit code 1.
                plan = nlohmann::json::parse(in, nullptr, false);
                if (!in || plan.is_discarded() || !plan.is_object()) {
                    std::cerr << "hximage: " << options->plan << " is not a JSON plan\n";
                    return 1;
                }
            }
            // An empty option means it was not given, so the plan keeps its own key; a given one
            // replaces it.
            if (!options->family.empty()) plan["family"] = options->family;
            if (!options->flaw.empty()) plan["flaw"] = options->flaw;
            if (!options->imageVersion.empty()) plan["imageVersion"] = options->imageVersion;
            if (!options->firmwareVersion.empty()) plan["firmwareVersion"] = options->firmwareVersion;
            std::string error;
            if (!options->optionRom.empty()) {
                // The family's own set with the NIC boot code taken from the file.
                if (!plan.contains("regions")) {
                    // This first build serves to learn which regions the family has. It must come
                    // after the options are merged, since --family may decide the set.
                    auto base = hxsim::image::BuildFlashFile(plan, error);
                    if (!base) {
                        std::cerr << "hximage: " << error << '\n';
                        return 1;
                    }
                    plan["regions"] = nlohmann::json::array();
                    // Just the type is carried over, leaving the contents of these regions to the
                    // second build.
                    for (const auto& r : base->regions) plan["regions"].push_back({{"type", r.type}});
                }
                bool placed = false;
                // A region's type may be the number 46 (0x2E) or the exact text "0x2E". A region
                // without a type compares as null and matches neither. If several regions match,
                // each gets the option ROM.
                for (auto& r : plan["regions"]) {
                    if (r.value("type", nlohmann::json()) == 0x2E || r.value("type", nlohmann::json()) == "0x2E") {
                        r["optionRom"] = options->optionRom;
                        placed = true;
                    }
                }
                // A region list without the NIC boot code gets that region appended at its end, so
                // the option ROM is not silently dropped.
                if (!placed) plan["regions"].push_back({{"type", 0x2E}, {"optionRom", options->optionRom}});
            }
            // This build sees the finished plan, including any option ROM, and its bytes are what
            // reaches the output file.
            auto file = hxsim::image::BuildFlashFile(plan, error);
            if (!file) {
                std::cerr << "hximage: " << error << '\n';
                return 1;
            }
            if (!WriteFile(options->output, file->bytes, error)) {
                std::cerr << "hximage: " << error << '\n';
                return 1;
            }
            return 0;
        };
    });
}

}  // namespace hximage
