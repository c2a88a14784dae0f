// hxsimctl: drives a running hxsimd through its control channel.
//
//   hxsimctl --state DIR ports [--json]
//   hxsimctl --state DIR aen PORT CODE [P1 ... P7]
//   hxsimctl --state DIR link PORT up|down
//   hxsimctl --state DIR journal [--json] [--clear]
//   hxsimctl --state DIR fault add FILE | fault clear | fault list
//
// PORT is the device map's port number; numbers are written as in C (0x1F,
// 017, 31). Exit codes: 0 done, 1 the simulator is not running or refused,
// 2 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/driver/control_client.h"
#include "sim/driver/server.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: hxsimctl --state DIR COMMAND\n"
    "  ports [--json]                 the ports of the simulator\n"
    "  aen PORT CODE [P1 ... P7]      the port's adapter raises one event record\n"
    "  link PORT up|down              takes the port's link up or down\n"
    "  journal [--json] [--clear]     the request journal (then cleared with --clear)\n"
    "  fault add FILE                 adds the fault rule(s) of a JSON file\n"
    "  fault clear | fault list       removes or lists the fault rules\n"
    "PORT is the device map's port number; numbers in C notation (0x8001, 017, 12).\n";

// Returns the exit code, so a caller can print the message and leave in one statement. An empty
// message prints the usage text alone.
int Usage(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "hxsimctl: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// A 32-bit number in C notation, or nothing.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    // strtoull accepts a sign and would turn -1 into its largest value instead of failing.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would be
    // taken for this one.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads the C prefixes: 0x1F is 31, 017 is 15 and 31 is 31. The wide result lets
    // 4294967296 be seen as too large instead of wrapping to 0. The test of *end refuses
    // leftovers, as in 12x or 08, where octal reading stops at the 8.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The # flag writes 0x8001 for 32769, but a plain 0 for zero. The longest text has ten characters.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", value);
    return text;
}

// The connection of one command run. Creating it only stores the folder; Connect must have
// returned true before Call, which uses client_ without a null check. Both print their own error,
// so the commands just return the exit code.
class Session {
public:
    explicit Session(const std::filesystem::path& dir) : dir_(dir) {}

    // false after the message, when the simulator cannot be reached.
    bool Connect() {
        std::string error;
        const auto socket = dir_ / hxsim::kSocketName;
        client_ = hxsim::ControlClient::Connect(socket, error);
        if (client_ == nullptr) {
            std::fprintf(stderr, "hxsimctl: no simulator is running on %s (%s)\n", dir_.c_str(), error.c_str());
            return false;
        }
        return true;
    }

    // One exchange; false after the simulator's message.
    bool Call(std::uint32_t op, const nlohmann::json& payload, nlohmann::json& result) {
        std::string error;
        if (client_->Call(op, payload, result, error)) return true;
        std::fprintf(stderr, "hxsimctl: %s\n", error.c_str());
        return false;
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<hxsim::ControlClient> client_;
};

// Like the other commands, checks its arguments before it connects, so a mistyped command exits
// with 2 whether or not a simulator is running.
int Ports(Session& session, const std::vector<std::string>& args) {
    bool json = false;
    for (const auto& a : args) {
        if (a != "--json") return Usage("ports takes only --json");
        json = true;
    }
    if (!session.Connect()) return kExitFailed;
    nlohmann::json ports;
    if (!session.Call(hxsim::control::kListPorts, nullptr, ports)) return kExitFailed;
    if (json) {
        std::printf("%s\n", ports.dump(2).c_str());
        return 0;
    }
    std::printf("%-5s %-10s %-9s %-10s %s\n", "PORT", "DRIVER", "INTERRUPT", "MODEL", "MAC");
    for (const auto& p : ports) {
        // The default passed to value() also sets the type it returns, so it has to agree with the
        // format: 0u for %u, a text for %s. The returned strings live until the end of the printf
        // statement, which keeps their c_str() valid.
        std::printf("%-5u %-10s %-9u %-10s %s\n", p.value("number", 0u), p.value("driver", "").c_str(),
                    p.value("interrupt", 0u), p.value("model", "-").c_str(), p.value("mac", "-").c_str());
    }
    return 0;
}

int Aen(Session& session, const std::vector<std::string>& args) {
    // PORT and CODE are required, and P1 to P7 bring the count to nine at most.
    if (args.size() < 2 || args.size() > 9) return Usage("aen takes PORT, CODE and at most 7 parameters");
    const auto port = ParseNumber(args[0]);
    if (!port) return Usage("not a port number: " + args[0]);
    // Made an array at once, so that an event without parameters sends [] and not null.
    nlohmann::json params = nlohmann::json::array();
    std::optional<std::uint32_t> code;
    // Index 1 is the code and the rest are parameters: "aen 2 0x8001 5 017" sends code 32769 with
    // [5, 15]. Since there are at least two arguments, code is set whenever the loop ends.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto value = ParseNumber(args[i]);
        if (!value) return Usage("not a 32-bit number: " + args[i]);
        if (i == 1) {
            code = value;
        } else {
            params.push_back(*value);
        }
    }
    if (!session.Connect()) return kExitFailed;
    nlohmann::json result;
    const nlohmann::json request = {{"port", *port}, {"action", "aen"}, {"args", {{"code", *code}, {"params", params}}}};
    if (!session.Call(hxsim::control::kDeviceControl, request, result)) return kExitFailed;
    std::printf("port %u raised %s\n", *port, Hex(*code).c_str());
    return 0;
}

int Link(Session& session, const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) return Usage("link takes PORT and up or down");
    const auto port = ParseNumber(args[0]);
    if (!port) return Usage("not a port number: " + args[0]);
    if (!session.Connect()) return kExitFailed;
    nlohmann::json result;
    // The double braces around "up" matter: the JSON library reads a list of key and value pairs
    // as an object, while single braces would make the array ["up", true].
    const nlohmann::json request = {{"port", *port}, {"action", "link"}, {"args", {{"up", args[1] == "up"}}}};
    if (!session.Call(hxsim::control::kDeviceControl, request, result)) return kExitFailed;
    std::printf("port %u link %s\n", *port, args[1].c_str());
    return 0;
}

int Journal(Session& session, const std::vector<std::string>& args) {
    bool json = false;
    bool clear = false;
    for (const auto& a : args) {
        if (a == "--json") {
            json = true;
        } else if (a == "--clear") {
            clear = true;
        } else {
            return Usage("journal takes --json and --clear");
        }
    }
    if (!session.Connect()) return kExitFailed;
    nlohmann::json entries;
    // The entries are read and printed before any clearing, and a failed read returns here,
    // leaving the journal as it was.
    if (!session.Call(hxsim::control::kReadJournal, nullptr, entries)) return kExitFailed;
    if (json) {
        std::printf("%s\n", entries.dump(2).c_str());
    } else {
        for (const auto& e : entries) {
            // The last two texts work as a pair: " fault " and the name appear together, or both
            // are empty when the entry has no fault. The sequence is cast because %llu needs
            // exactly that type.
            std::printf("#%llu port %u command %s sub %u status %u respLen %u%s%s\n",
                        static_cast<unsigned long long>(e.value("sequence", 0ull)), e.value("port", 0u),
                        Hex(e.value("command", 0u)).c_str(), e.value("subCode", 0u), e.value("status", 0u),
                        e.value("respLen", 0u), e.value("fault", "").empty() ? "" : " fault ",
                        e.value("fault", "").c_str());
        }
    }
    // Call needs somewhere to put a result, even when nothing reads it.
    nlohmann::json ignored;
    if (clear && !session.Call(hxsim::control::kClearJournal, nullptr, ignored)) return kExitFailed;
    return 0;
}

int Fault(Session& session, const std::vector<std::string>& args) {
    if (args.empty()) return Usage("fault takes add FILE, clear or list");
    nlohmann::json result;
    if (args[0] == "add") {
        if (args.size() != 2) return Usage("fault add takes one FILE");
        // The file is opened and parsed before connecting, so one that cannot be used exits with 2
        // and sends nothing to the simulator.
        std::ifstream file(args[1]);
        if (!file) {
            std::fprintf(stderr, "hxsimctl: cannot read %s\n", args[1].c_str());
            return kExitUsage;
        }
        // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
        // next. A lone number, text or null parses but is no rule, so it is refused too.
        nlohmann::json rules = nlohmann::json::parse(file, nullptr, false);
        if (rules.is_discarded() || (!rules.is_object() && !rules.is_array())) {
            std::fprintf(stderr, "hxsimctl: %s holds no fault rule (a JSON object or array)\n", args[1].c_str());
            return kExitUsage;
        }
        if (!session.Connect()) return kExitFailed;
        return session.Call(hxsim::control::kAddFaults, rules, result) ? 0 : kExitFailed;
    }
    // Shared by clear and list. It also catches an unknown word that has further arguments; an
    // unknown word alone reaches the last line.
    if (args.size() != 1) return Usage("fault " + args[0] + " takes nothing more");
    if (args[0] == "clear") {
        if (!session.Connect()) return kExitFailed;
        return session.Call(hxsim::control::kClearFaults, nullptr, result) ? 0 : kExitFailed;
    }
    if (args[0] == "list") {
        if (!session.Connect()) return kExitFailed;
        if (!session.Call(hxsim::control::kListFaults, nullptr, result)) return kExitFailed;
        std::printf("%s\n", result.dump(2).c_str());
        return 0;
    }
    return Usage("fault takes add FILE, clear or list");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help that was asked for goes to stdout with exit code 0, while Usage writes to stderr and
    // returns 2. It is recognized only as the first argument.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string state;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The option counts only before the command. From the first other word on, everything goes
        // to rest, so a command's own arguments are not mistaken for it. A second --state also
        // lands in rest and is then reported as an unknown command.
        if (args[i] == "--state" && state.empty() && rest.empty()) {
            if (i + 1 == args.size()) return Usage("--state needs a folder");
            // Steps over the folder as well, so the loop does not take it for the command.
            state = args[++i];
        } else if (args[i].rfind("--state=", 0) == 0 && state.empty() && rest.empty()) {
            // 8 is the length of "--state=". An empty folder after it leaves state empty and is
            // refused below.
            state = args[i].substr(8);
        } else {
            rest.push_back(args[i]);
        }
    }
    if (state.empty()) return Usage("--state DIR is required");
    if (rest.empty()) return Usage("no command");
    const std::string command = rest.front();
    // Leaves just the command's own arguments, so args[0] in each handler is the first word after
    // the command.
    rest.erase(rest.begin());
    Session session(state);
    if (command == "ports") return Ports(session, rest);
    if (command == "aen") return Aen(session, rest);
    if (command == "link") return Link(session, rest);
    if (command == "journal") return Journal(session, rest);
    if (command == "fault") return Fault(session, rest);
    return Usage("unknown command " + command);
}
