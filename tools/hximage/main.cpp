// hximage: writes the flash contents of a simulated board, or single parts of
// it (a region, the flash layout table, the VPD, the NVRAM), as files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <optional>
#include <iostream>
#include <string>

#include "hximage/bootcode_commands.h"
#include "hximage/image_source.h"
#include "sim/firmware/models.h"

namespace {

// Failed covers errors while the action runs, usage covers a command line that was refused.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// The options are bound to the fields of board by reference, so board must outlive the parse.
// Several subcommands bind to the same object, which works because one subcommand is accepted per
// run.
void AddBoardOptions(CLI::App& command, hximage::BoardOptions& board) {
    command.add_option("--model", board.model, "Board of the simulator's catalogue (see: hximage models)")
        ->required();
    command.add_option("--board-port", board.boardPort, "Port of the board whose addresses the files carry")
        ->check(CLI::Range(0, 3));
    command.add_option("--serial", board.serialNumber, "Serial number");
    command.add_option("--mac", board.mac, "MAC address of the port, aa:bb:cc:dd:ee:ff");
    command.add_option("--oem-model", board.oemModel, "OEM model name, at most 8 characters");
    command.add_option("--firmware-version", board.firmwareVersion, "Firmware version, major.minor.subminor");
    command.add_option("--flash-package", board.flashPackageVersion, "Flash package version, aa.bb.cc");
}

// Returns the exit code so that an action can print its message and leave in one statement.
int Fail(const std::string& error) {
    std::cerr << "hximage: " << error << '\n';
    return kExitFailed;
}

int ListModels() {
    for (const auto& m : hxsim::fw::Catalogue()) {
        // The alternatives in the port and broken columns have equal width (one and seven
        // characters), which keeps the descriptions aligned. The temporary string supplies the
        // terminator %s needs and lives until printf returns.
        std::printf("%-18s 0x%04X %u port%s%s  %.*s\n", std::string(m.name).c_str(), m.modelCode, m.ports,
                    m.ports == 1 ? " " : "s", m.broken ? " broken" : "       ", static_cast<int>(m.description.size()),
                    m.description.data());
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"hximage: flash contents of simulated Varnel adapters", "hximage"};
    app.set_version_flag("--version", std::string("hximage (hxm) ") + HXM_VERSION_TEXT);
    // Exactly one subcommand is required, which is what lets them share board, output and run.
    app.require_subcommand(1);
    hximage::BoardOptions board;
    std::string output;
    std::string regionText;
    // Filled by the callback of the chosen subcommand and called after the parse, so a faulty
    // command line ends the program before a file is touched.
    std::function<int()> run;

    auto* models = app.add_subcommand("models", "List the boards of the catalogue");
    models->callback([&] { run = ListModels; });

    // Registers a subcommand that resolves the board, lets make produce the bytes and writes them.
    // The subcommands differ in make alone; the returned pointer lets region add its own option.
    auto fileCommand = [&](const char* name, const char* help,
                           std::function<std::optional<std::vector<std::uint8_t>>(const hxsim::fw::AdapterConfig&,
                                                                                   std::string&)> make) {
        auto* command = app.add_subcommand(name, help);
        AddBoardOptions(*command, board);
        command->add_option("-o,--output", output, "File to write")->required();
        // make is a parameter that ends with this call, so both lambdas copy it. The variables of
        // main are held by reference, which lets the action see the parsed values.
        command->callback([&, make] {
            run = [&, make] {
                std::string error;
                auto config = hximage::ResolveBoard(board, error);
                if (!config) return Fail(error);
                auto bytes = make(*config, error);
                if (!bytes) return Fail(error);
                if (!hximage::WriteFile(output, *bytes, error)) return Fail(error);
                // The cast gives this return the same type as Fail; a lambda with a deduced return
                // type cannot mix int and the enum.
                return static_cast<int>(kExitOk);
            };
        });
        return command;
    };

    fileCommand("flash", "Write the whole flash of a Gen2 or Gen3 board",
                [](const hxsim::fw::AdapterConfig& c, std::string& error)
                    -> std::optional<std::vector<std::uint8_t>> {
                    auto flash = hximage::BoardFlash(c, error);
                    if (!flash) return std::nullopt;
                    // The flash image is discarded afterwards, so its bytes are moved out rather
                    // than copied.
                    return std::move(flash->bytes);
                });
    auto* region = fileCommand("region", "Write one flash region",
                               [&](const hxsim::fw::AdapterConfig& c, std::string& error) {
                                   // The text has passed the check below by the time this runs, so
                                   // the conversion succeeds and the cast to 8 bits loses nothing.
                                   // Base 0 follows the prefix: 0x81, 0201 and 129 name the same
                                   // region.
                                   unsigned long code = std::stoul(regionText, nullptr, 0);
                                   return hximage::BoardRegion(c, static_cast<std::uint8_t>(code), error);
                               });
    // The option is added after the action was created, which works because the action reads
    // regionText by reference when it runs.
    region->add_option("--region", regionText, "Region code, such as 0x81")
        ->required()
        ->check([](const std::string& text) {
            try {
                // used counts the converted characters: for "0x81z" it is 4 of 5, so the trailing
                // letter is refused. An empty string tells CLI11 that the value is accepted.
                std::size_t used = 0;
                const unsigned long code = std::stoul(text, &used, 0);
                return used == text.size() && code <= 0xFF ? std::string() : std::string("a region code is 0 to 0xFF");
            } catch (const std::exception&) {
                // std::stoul throws for text without a number and for values too large for
                // unsigned long; both become an ordinary usage message.
                return std::string("a region code is 0 to 0xFF");
            }
        });
    fileCommand("layout", "Write the flash layout table (header and entries)", hximage::BoardLayoutTable);
    fileCommand("vpd", "Write the VPD (1024 bytes of the VPD region; 128 NVRAM bytes on Gen1 boards)",
                hximage::BoardVpd);
    // Building the NVRAM reports no failure, so the lambda just adapts it to the signature that
    // make needs.
    fileCommand("nvram", "Write the NVRAM",
                [](const hxsim::fw::AdapterConfig& c, std::string&) -> std::optional<std::vector<std::uint8_t>> {
                    return hximage::BoardNvram(c);
                });

    hximage::AddBootcodeCommand(app, run);
    hximage::AddFirmwareImageCommand(app, run);
    hximage::AddFlashFileCommand(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit prints the help, version or error text. Help and version give 0; CLI11's various
        // error codes are folded into 2.
        const int rc = app.exit(error);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    // Calling an empty std::function would throw, so a parse that set no action ends as a usage
    // error.
    return run ? run() : kExitUsage;
}
