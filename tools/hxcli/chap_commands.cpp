// hxcli chap N list|set|remove: the CHAP credentials of an adapter port. The
// list shows names and positions only; a secret is read from a file or from
// standard input, never from the command line (which other users can read),
// and never printed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hxcli/adapter_access.h"
#include "hxcli/context.h"
#include "hxm/hxm.h"

namespace hxcli {
namespace {

// Lists, writes and clears entries of a port's CHAP table, wiping buffers that held secrets once
// they have served. The parser fills one shared ChapArgs, and the chosen subcommand's callback
// stores an action that runs RunChap, which opens the adapter and hands over to the list, set or
// remove path. Setting and removing use the same library call: one writes a filled entry, the
// other an all-zero one. Listing has to match two views of the table, since the bulk read gives
// the used entries without their positions.
struct ChapArgs {
    std::uint32_t instance = 0;
    // Has no default that means anything: the parser demands a subcommand, and its callback sets
    // this before RunChap reads it.
    std::string action;
    std::uint32_t index = 0;
    std::string name;
    std::string secretFile;  // "-" or empty: standard input
};

// Clears a secret's bytes before they are given back.
void Wipe(void* data, std::size_t n) {
    // Writes through a volatile pointer must be carried out; plain ones could be dropped by the
    // optimizer because the buffer is not read afterwards.
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}
void Wipe(std::string& s) {
    // The overwrite must come first: clear() only resets the length, after which size() would be 0
    // and nothing would be wiped.
    Wipe(s.data(), s.size());
    s.clear();
}

// The secret: the file's bytes (or standard input's) without one line end.
bool ReadSecret(const std::string& file, std::string& secret) {
    // Standard input is read to its end, not just to the first line break.
    if (file.empty() || file == "-") {
        secret.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        // Binary mode keeps the bytes as stored, so the line-end handling below sees the same data
        // on each platform.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "hxcli: cannot read the secret file " << file << '\n';
            return false;
        }
        secret.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The order handles both line-end styles: "abc\r\n" loses \n, then \r, and becomes "abc". Just
    // one line end goes, so "abc\n\n" keeps a newline as part of the secret.
    if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    // Tested after the line end is dropped, so a file holding just a newline is refused as empty.
    // On refusal the bytes remain in secret, and the caller wipes them.
    if (secret.empty() || secret.size() > HX_CHAP_SECRET_SIZE) {
        std::cerr << "hxcli: a CHAP secret is 1 to " << HX_CHAP_SECRET_SIZE << " bytes\n";
        return false;
    }
    return true;
}

std::string NameOf(const CHAP_ENTRY& e) {
    // The bound lets a name fill the whole field without a terminator.
    return std::string(reinterpret_cast<const char*>(e.Name), strnlen(reinterpret_cast<const char*>(e.Name), sizeof e.Name));
}

int RunList(const Context& context, const Adapter& adapter) {
    const HX_UINT32 h = adapter.handle();
    HX_UINT32 size = 0;
    if (HX_UINT32 rc = HXGetMaxDDBsCHAP(h, nullptr, nullptr, &size, nullptr); rc != 0) return Failed("CHAP table size", rc);
    // The entries in use, in table order; their positions are found by
    // reading the table entry by entry until every one is placed.
    std::vector<CHAP_ENTRY> used(size);
    // Goes in as the room in used and is afterwards taken as the number of entries filled in.
    HX_UINT32 count = size;
    if (HX_UINT32 rc = HXGetCHAPTable(h, used.data(), &count); rc != 0) return Failed("read the CHAP table", rc);
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::vector<std::string>> rows;
    HX_UINT32 placed = 0;
    // Walks both sequences in step, which works because they share table order. With size 8 and
    // entries in use at 2 and 5, count is 2: index 2 matches used[0], index 5 matches used[1], and
    // the loop ends without reading 6 and 7.
    for (HX_UINT32 index = 0; index < size && placed < count; ++index) {
        CHAP_ENTRY e{};
        if (HX_UINT32 rc = HXGetCHAPTableEntry(h, &e, index); rc != 0) {
            Wipe(used.data(), used.size() * sizeof(CHAP_ENTRY));
            return Failed("read CHAP entry " + std::to_string(index), rc);
        }
        // Compares the whole entry, secret included, so two entries with the same name but
        // different secrets are told apart. Identical entries are also placed correctly, each
        // match moving on to the next one.
        if (std::memcmp(&e, &used[placed], sizeof e) == 0) {
            list.push_back({{"index", index}, {"name", NameOf(e)}, {"flags", e.Flags}});
            rows.push_back({std::to_string(index), NameOf(e), Hex(e.Flags, 2)});
            ++placed;
        }
        // Runs on each pass, matched or not, as any entry read may hold a secret.
        Wipe(&e, sizeof e);
    }
    Wipe(used.data(), used.size() * sizeof(CHAP_ENTRY));
    if (context.out.json) {
        PrintJson({{"instance", adapter.instance()}, {"size", size}, {"entries", list}});
    } else {
        PrintTable({"INDEX", "NAME", "FLAGS"}, rows);
    }
    return kExitOk;
}

int RunSet(const Context& context, const Adapter& adapter, const ChapArgs& args) {
    if (args.name.empty() || args.name.size() > HX_CHAP_NAME_SIZE) {
        std::cerr << "hxcli: a CHAP name is 1 to " << HX_CHAP_NAME_SIZE << " characters\n";
        return kExitUsage;
    }
    std::string secret;
    if (!ReadSecret(args.secretFile, secret)) {
        Wipe(secret);
        return kExitUsage;
    }
    // Starts from zeros, not from the stored entry, so a write replaces the old entry completely
    // and short names and secrets are padded with zeros.
    CHAP_ENTRY e{};
    std::memcpy(e.Name, args.name.data(), args.name.size());
    std::memcpy(e.Secret, secret.data(), secret.size());
    e.SecretLength = static_cast<HX_UINT8>(secret.size());
    Wipe(secret);
    const HX_UINT32 rc = HXSetCHAPTableEntry(adapter.handle(), &e, args.index);
    // Comes before the status check so that the secret is cleared on failure too.
    Wipe(&e, sizeof e);
    if (rc != 0) return Failed("write CHAP entry " + std::to_string(args.index), rc);
    if (context.out.json)
        PrintJson({{"instance", adapter.instance()}, {"index", args.index}, {"name", args.name}, {"set", true}});
    else
        std::cout << "adapter " << adapter.instance() << ": CHAP entry " << args.index << " set for " << args.name << '\n';
    return kExitOk;
}

int RunRemove(const Context& context, const Adapter& adapter, std::uint32_t index) {
    CHAP_ENTRY empty{};  // no name, no secret: not in use
    if (HX_UINT32 rc = HXSetCHAPTableEntry(adapter.handle(), &empty, index); rc != 0)
        return Failed("remove CHAP entry " + std::to_string(index), rc);
    if (context.out.json)
        PrintJson({{"instance", adapter.instance()}, {"index", index}, {"removed", true}});
    else
        std::cout << "adapter " << adapter.instance() << ": CHAP entry " << index << " removed\n";
    return kExitOk;
}

int RunChap(const Context& context, const ChapArgs& args) {
    Adapter adapter(args.instance);
    if (adapter.status() != 0) return adapter.Fail();
    if (args.action == "list") return RunList(context, adapter);
    if (args.action == "set") return RunSet(context, adapter, args);
    // Whatever is neither list nor set ends up removing an entry, so a new subcommand needs its
    // own test above this line.
    return RunRemove(context, adapter, args.index);
}

}  // namespace

void AddChapCommands(CLI::App& app, Context& context) {
    auto args = std::make_shared<ChapArgs>();
    auto* chap = app.add_subcommand("chap", "List, set and remove the CHAP credentials of an adapter port");
    chap->add_option("instance", args->instance, "Instance number")->required();
    // Unlike boot and params, chap has no default action; the parser rejects the command without a
    // subcommand.
    chap->require_subcommand(1);

    auto* list = chap->add_subcommand("list", "Names and indexes of the entries in use (never the secrets)");
    list->callback([&context, args] {
        args->action = "list";
        context.action = [&context, args] { return RunChap(context, *args); };
    });

    auto* set = chap->add_subcommand("set", "Write one entry; the secret comes from a file or standard input");
    set->add_option("index", args->index, "Table index")->required();
    set->add_option("--name", args->name, "CHAP name")->required();
    set->add_option("--secret-file", args->secretFile,
                    "File holding the secret (one trailing line end is dropped); - or none: standard input")
        ->type_name("FILE");
    set->callback([&context, args] {
        args->action = "set";
        context.action = [&context, args] { return RunChap(context, *args); };
    });

    auto* remove = chap->add_subcommand("remove", "Remove one entry");
    remove->add_option("index", args->index, "Table index")->required();
    remove->callback([&context, args] {
        args->action = "remove";
        context.action = [&context, args] { return RunChap(context, *args); };
    });
}

}  // namespace hxcli
