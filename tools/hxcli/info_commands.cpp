// hxcli version, hxcli status-text.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Prints the library's version and looks up the texts of status codes, in both cases without
// opening an adapter. The subcommand callbacks only store a function in context.action, which runs
// after parsing. The results go out as JSON or as text, depending on context.out.json.
int RunVersion(const Context& context) {
    char text[64] = {};
    const HX_UINT32 version = HXGetVersioniSCSI(text, sizeof text);
    if (context.out.json) {
        PrintJson({{"version", text}, {"number", version}, {"numberHex", Hex(version)}});
    } else {
        std::cout << text << '\n' << "version number " << Hex(version) << " (" << version << ")\n";
    }
    return kExitOk;
}

// Converts all words before it prints anything, so one bad word ends in a usage error without a
// partial table.
int RunStatusText(const Context& context, const std::vector<std::string>& words) {
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    for (const auto& word : words) {
        std::uint32_t code = 0;
        if (!ParseNumber(word, code)) {
            std::cerr << "hxcli: not a status code: " << word << '\n';
            return kExitUsage;
        }
        const char* text = HXGetErrorStringiSCSI(code);
        // Copied before the next lookup, with null turned into an empty text, because a
        // std::string must not be built from a null pointer.
        const std::string copy = text ? text : "";
        list.push_back({{"code", code}, {"codeHex", Hex(code)}, {"text", copy}});
        rows.push_back({Hex(code), copy});
    }
    if (context.out.json)
        PrintJson(list);
    else
        PrintTable({"CODE", "TEXT"}, rows);
    return kExitOk;
}

}  // namespace

void AddInfoCommands(CLI::App& app, Context& context) {
    auto* version = app.add_subcommand("version", "Show the library's version text and number");
    version->callback([&context] { context.action = [&context] { return RunVersion(context); }; });

    // Shared, because the parser fills the list after this function has returned and the action
    // reads it later still.
    auto words = std::make_shared<std::vector<std::string>>();
    auto* status = app.add_subcommand("status-text", "Show the texts of status codes (decimal or 0x hex)");
    status->add_option("code", *words, "Status codes")->required();
    status->callback([&context, words] { context.action = [&context, words] { return RunStatusText(context, *words); }; });
}

}  // namespace hxcli
