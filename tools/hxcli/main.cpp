// hxcli: manage Varnel iSCSI adapters through the hxm library.
#include <iostream>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxcli/sim_session.h"

namespace hxcli {

// Turns the command line into one action and runs it. The arguments are parsed twice: main's small
// probe picks out the settings that must take effect first, then RunCommandLine parses everything
// with the full set of commands. Context carries the settings and the chosen action between these
// steps.
void BuildApp(CLI::App& app, Context& context) {
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to its parent, so --json may follow the
    // command name. Subcommands inherit the setting when they are created, so it must come before
    // the Add calls.
    app.fallthrough();
    app.add_flag("--json", context.out.json, "Print JSON instead of tables");
    app.add_option("--sim", context.simDir, "Run on the simulated adapters held in DIR (created on first use)")
        ->type_name("DIR");
    app.add_option("--api-features", context.apiFeatures,
                   "Set the library's feature masks for this run (C numbers), e.g. 0,0x01 lets 0x6D42 boards open")
        ->type_name("MASK1,MASK2");
    app.add_flag("--virtual-clock", context.virtualClock,
                 "With --sim: the library's fixed pauses advance a virtual clock instead of waiting");
    app.set_version_flag("--version", std::string("hxcli (hxm) ") + HXM_VERSION_TEXT);
    AddInfoCommands(app, context);
    AddAdapterCommands(app, context);
    AddDiagCommands(app, context);
    AddTraceCommand(app, context);
    AddChapCommands(app, context);
    AddDumpCommands(app, context);
    AddFlashCommands(app, context);
    AddEventCommand(app, context);
    AddBootCommands(app, context);
    AddNetworkCommands(app, context);
    AddScsiCommands(app, context);
}

int RunCommandLine(Context& context, const std::vector<std::string>& args) {
    CLI::App app{"hxcli: manage Varnel iSCSI host bus adapters", "hxcli"};
    BuildApp(app, context);
    // Cleared so that an action left in the context by an earlier call cannot run for this command
    // line.
    context.action = nullptr;
    try {
        // This form of parse takes its arguments last first: "flash check" has to arrive as
        // "check", "flash".
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // Help and version requests arrive here as exceptions too; exit prints their text and
        // gives 0, which keeps them from counting as usage errors.
        const int rc = app.exit(error);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    if (!context.action) return kExitUsage;
    auto action = context.action;
    return action();
}

// Needs a comma with a number on each side, and fills features only when both parse: "0,0x01"
// gives masks 0 and 1, while "5" is refused.
bool ParseApiFeatures(const std::string& text, HX_API_FEATURES& features) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return false;
    std::uint32_t mask1 = 0, mask2 = 0;
    if (!ParseNumber(text.substr(0, comma), mask1) || !ParseNumber(text.substr(comma + 1), mask2)) return false;
    features.FeatureMask1 = mask1;
    features.featureMask2 = mask2;
    return true;
}

}  // namespace hxcli

int main(int argc, char** argv) {
    hxcli::Context context;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Global options come first; find --sim before running anything so the
    // simulated adapters are in place for the command.
    {
        CLI::App probe{"hxcli"};
        probe.allow_extras();
        // Stops at the first word the probe does not know, normally the command name, so the
        // command's own options are not examined here.
        probe.prefix_command();
        probe.add_option("--sim", context.simDir);
        probe.add_option("--api-features", context.apiFeatures);
        // Declared without a variable, only so that the probe steps over it and still reaches a
        // --sim that follows.
        probe.add_flag("--json");
        probe.add_flag("--virtual-clock", context.virtualClock);
        // Errors are dropped on purpose: the full parse sees the same arguments again and reports
        // them.
        try {
            std::vector<std::string> reversed(args.rbegin(), args.rend());
            probe.parse(reversed);
        } catch (const CLI::ParseError&) {
        }
    }
    // Declared outside the branch below so that a started simulation lives until the command has
    // returned.
    hxcli::SimSession sim;
    if (!context.simDir.empty()) {
        std::string error;
        if (!sim.Start(context.simDir, error)) {
            std::cerr << "hxcli: cannot start the simulated adapters in " << context.simDir << ": " << error << '\n';
            return hxcli::kExitFailed;
        }
        if (context.virtualClock) sim.UseVirtualClock();
    } else if (context.virtualClock) {
        std::cerr << "hxcli: --virtual-clock needs --sim (real adapters pause as they must)\n";
        return hxcli::kExitUsage;
    }
    if (!context.apiFeatures.empty()) {
        HX_API_FEATURES features{};
        if (!hxcli::ParseApiFeatures(context.apiFeatures, features)) {
            std::cerr << "hxcli: --api-features takes MASK1,MASK2 (numbers in C notation): " << context.apiFeatures
                      << '\n';
            return hxcli::kExitUsage;
        }
        // Has to precede the command, which opens its adapter under these masks.
        HXISetAPIFeatures(&features);
    }
    return hxcli::RunCommandLine(context, args);
}
