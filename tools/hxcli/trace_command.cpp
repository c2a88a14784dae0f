// hxcli trace: run a command with the library's trace log turned on.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

struct TraceOptions {
    std::string file;
    std::string backupSuffix;
    int maxSize = 0;
    unsigned level = HX_TRACE_INFO;
    bool console = false;
    bool exact = false;
};

// Turns the trace on, runs the given words as a command line of their own, and turns the trace off
// again. The exit code is that of the inner command; when the trace cannot be started, the command
// does not run at all.
int RunTraced(Context& context, const TraceOptions& options, const std::vector<std::string>& command) {
    if (command.empty()) {
        std::cerr << "hxcli trace: name the command to run, e.g. hxcli trace --file hx.log version\n";
        return kExitUsage;
    }
    // With neither destination the trace would have nowhere to go.
    if (options.file.empty() && !options.console) {
        std::cerr << "hxcli trace: give --file FILE, --console, or both\n";
        return kExitUsage;
    }
    // The mask keeps a level given by the user from setting any of the flag bits added below.
    HX_UINT32 flags = options.level & HX_TRACE_LEVEL_MASK;
    if (options.console) flags |= HX_TRACE_CONSOLE;
    if (options.file.empty()) flags |= HX_TRACE_NO_FILE;
    if (options.exact) flags |= HX_TRACE_EXACT_LEVEL;
    // Local copies, because the call takes pointers to writable characters and the options are
    // const here. An empty string is passed as null.
    std::string file = options.file;
    std::string suffix = options.backupSuffix;
    const HX_UINT32 rc = HXEnableDebugTraceiSCSI(file.empty() ? nullptr : file.data(),
                                                 suffix.empty() ? nullptr : suffix.data(), options.maxSize, flags);
    if (rc != HX_STATUS_SUCCESS) {
        std::cerr << "hxcli trace: cannot open " << options.file << ": " << StatusText(rc) << '\n';
        return kExitFailed;
    }
    const int result = RunCommandLine(context, command);
    // Reached whether the command succeeded or failed, since its result is only a return value.
    HXEnableDebugTraceiSCSI(nullptr, nullptr, 0, 0);
    return result;
}

}  // namespace

void AddTraceCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<TraceOptions>();
    auto* trace = app.add_subcommand("trace", "Run COMMAND with the trace log on: hxcli trace [options] COMMAND...");
    trace->add_option("--file", options->file, "Trace file (appended to)");
    trace->add_option("--backup-suffix", options->backupSuffix, "Rotate into FILE+SUFFIX when the file grows past --max-size");
    trace->add_option("--max-size", options->maxSize, "Size in bytes above which the file is rotated");
    trace->add_option("--level", options->level, "Level threshold: 80 errors, 512 warnings, 1024 flow, 4096 dumps")
        ->check(CLI::Range(0u, 0xFFFFu));
    trace->add_flag("--console", options->console, "Also write the trace to standard output");
    trace->add_flag("--exact-level", options->exact, "Write only lines of exactly the threshold level");
    // Parsing stops at the first word that is not an option of trace, and the rest is kept for
    // remaining(). In "trace --file hx.log version" the command is just "version".
    trace->prefix_command();
    trace->fallthrough(false);  // the words after the options are the command to run, not ours
    trace->callback([&context, options, trace] {
        // The words are copied into the action, so running it later does not depend on the
        // parser's state.
        std::vector<std::string> command = trace->remaining();
        context.action = [&context, options, command] { return RunTraced(context, *options, command); };
    });
}

}  // namespace hxcli
