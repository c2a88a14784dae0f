// What every hxcli command shares: output mode and the selected environment.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "hxcli/output.h"
#include "hxm/hxm.h"

namespace hxcli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the library returned a failure status
inline constexpr int kExitUsage = 2;

struct Context {
    Output out;
    std::string simDir;  // --sim DIR: run on the simulated adapters held in DIR
    std::string apiFeatures;  // --api-features MASK1,MASK2: the feature masks for the run
    bool virtualClock = false;  // --virtual-clock (with --sim): pauses advance a virtual clock
    // The action of the chosen subcommand; returns the exit code.
    std::function<int()> action;
};

// Each command module adds its subcommands to the application.
void AddInfoCommands(CLI::App& app, Context& context);
void AddAdapterCommands(CLI::App& app, Context& context);
void AddTraceCommand(CLI::App& app, Context& context);
void AddDiagCommands(CLI::App& app, Context& context);
void AddChapCommands(CLI::App& app, Context& context);
void AddDumpCommands(CLI::App& app, Context& context);
void AddFlashCommands(CLI::App& app, Context& context);
void AddEventCommand(CLI::App& app, Context& context);
void AddBootCommands(CLI::App& app, Context& context);
void AddNetworkCommands(CLI::App& app, Context& context);
void AddScsiCommands(CLI::App& app, Context& context);

// Builds the whole command line parser.
void BuildApp(CLI::App& app, Context& context);

// "MASK1,MASK2" of --api-features; false when it is not two numbers.
bool ParseApiFeatures(const std::string& text, HX_API_FEATURES& features);

// Parses argv into a fresh application and runs the chosen command.
int RunCommandLine(Context& context, const std::vector<std::string>& args);

}  // namespace hxcli
