// sim_journal SOCKET clear|show: clears or prints the request journal of a
// running hxsimd, one "port=N ioctl=0xCODE command=0xCMD" line per request,
// for test scripts that check what a program in another world (wine) sent.
// sim_journal SOCKET events PORT: the state of the port's event queue (JSON:
// the reporting mask, the records queued), to see what such a program left.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/driver/control_client.h"

int main(int argc, char** argv) {
    const bool events = argc == 4 && std::strcmp(argv[2], "events") == 0;
    if (!events && (argc != 3 || (std::strcmp(argv[2], "clear") != 0 && std::strcmp(argv[2], "show") != 0))) {
        std::fprintf(stderr, "usage: sim_journal SOCKET clear|show | sim_journal SOCKET events PORT\n");
        return 2;
    }
    std::string error;
    auto client = hxsim::ControlClient::Connect(argv[1], error);
    if (client == nullptr) {
        std::fprintf(stderr, "sim_journal: %s\n", error.c_str());
        return 1;
    }
    if (events) {
        nlohmann::json state;
        char* end = nullptr;
        const unsigned long port = std::strtoul(argv[3], &end, 0);
        if (end == argv[3] || *end != '\0' || !client->DeviceControl(static_cast<std::uint32_t>(port), "events",
                                                                      nullptr, state, error)) {
            std::fprintf(stderr, "sim_journal: %s\n", error.empty() ? "bad port number" : error.c_str());
            return 1;
        }
        std::printf("%s\n", state.dump().c_str());
        return 0;
    }
    if (std::strcmp(argv[2], "clear") == 0) {
        if (client->ClearJournal(error)) return 0;
        std::fprintf(stderr, "sim_journal: %s\n", error.c_str());
        return 1;
    }
    std::vector<hxsim::JournalEntry> entries;
    if (!client->ReadJournal(entries, error)) {
        std::fprintf(stderr, "sim_journal: %s\n", error.c_str());
        return 1;
    }
    for (const auto& entry : entries)
        std::printf("port=%u ioctl=0x%X command=0x%X\n", entry.port, entry.ioctlCode, entry.command);
    return 0;
}
