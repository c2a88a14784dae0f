// hxcli dump N boot-code|nvram|flash --out FILE: an adapter's boot code, or
// its NVRAM and flash areas, into a file of its owner only (the dump holds
// the adapter's CHAP secrets), with progress on standard error.
#include <iostream>
#include <memory>
#include <string>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Option values of one dump command. The parser writes into the fields by reference, so the object
// must stay in place until the action has run; a shared pointer sees to that.
struct DumpArgs {
    std::uint32_t instance = 0;
    std::string what;
    std::string out;
};

// Prints only when the whole percentage changes, with the last one kept in the caller's int. The
// product is taken in 64 bits, since done * 100 passes 32 bits from about 43 MB on. An unknown
// total of 0 counts as 0%, so it prints once.
void ShowProgress(HX_UINT32 done, HX_UINT32 total, void* context) {
    auto* last = static_cast<int*>(context);
    const int percent = total != 0 ? static_cast<int>(static_cast<std::uint64_t>(done) * 100 / total) : 0;
    if (percent == *last) return;
    *last = percent;
    std::cerr << "\rdumping: " << percent << "% (" << done << " of " << total << " bytes)" << std::flush;
}

// Takes one of two ways: boot code goes through a file name set beforehand, while "nvram" and
// "flash" both run the same combined dump.
int RunDump(const Context& context, const DumpArgs& args) {
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    HX_UINT32 rc = 0;
    if (args.what == "boot-code") {
        // The dump call takes no path, so the name must be set before it. It is cleared right
        // after, on success and failure alike, so that it doesn't stay set for a later dump.
        HXSetBootcodeDumpFile(args.out.c_str());
        rc = HXdumpBootcode(adapter.handle());
        HXSetBootcodeDumpFile(nullptr);
        // In this branch status 1 means that the file could not be created; other failures go to
        // the general message below.
        if (rc == 1) {
            std::cerr << "hxcli: cannot create " << args.out << " (does its folder exist?)\n";
            return kExitFailed;
        }
    } else {
        // -1 is no percentage, so the first report prints even at 0%. If it is still -1
        // afterwards, nothing was shown and no line needs ending. JSON output passes no callback
        // at all.
        int last = -1;
        rc = HXDumpNVRAMFlashWithProgress(adapter.handle(), args.out.c_str(), context.out.json ? nullptr : ShowProgress,
                                          &last);
        if (!context.out.json && last >= 0) std::cerr << '\n';
    }
    if (rc != 0) return Failed("dump " + args.what + " to " + args.out, rc);
    const bool secrets = args.what != "boot-code";
    if (context.out.json) {
        PrintJson({{"instance", args.instance}, {"dump", args.what}, {"file", args.out}, {"holdsSecrets", secrets}});
    } else {
        std::cout << "adapter " << args.instance << ": " << args.what << " dump written to " << args.out << '\n';
        if (secrets)
            std::cout << "note: the dump holds the adapter's CHAP secrets; it is readable by you only, keep it so\n";
    }
    return kExitOk;
}

}  // namespace

void AddDumpCommands(CLI::App& app, Context& context) {
    auto args = std::make_shared<DumpArgs>();
    auto* dump = app.add_subcommand("dump", "Dump an adapter's boot code, or its NVRAM and flash, into a file");
    dump->add_option("instance", args->instance, "Instance number")->required();
    dump->add_option("what", args->what, "boot-code, nvram or flash (nvram and flash: the same dump of both)")
        ->required()
        ->check(CLI::IsMember({"boot-code", "nvram", "flash"}));
    dump->add_option("--out", args->out, "File to write (created 0600; an existing file is replaced)")
        ->required()
        ->type_name("FILE");
    dump->callback([&context, args] { context.action = [&context, args] { return RunDump(context, *args); }; });
}

}  // namespace hxcli
