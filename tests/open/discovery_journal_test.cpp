// The driver requests of the count and of opening every adapter, request by
// request against a recording: how the library finds the ports (the device
// map read once per call, connections reused) must not change what the
// adapters receive, nor its order.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hxm/hxm_open.h"
#include "open/open_fixture.h"

namespace hxm::opentest {
namespace {

// One line per request: port, command, sub-code, lengths and a hash of every
// byte the driver received.
std::string Describe(const hxsim::JournalEntry& e) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t b : e.request) hash = (hash ^ b) * 1099511628211ull;
    char line[160];
    std::snprintf(line, sizeof line, "port %u cmd %#x sub %u in %u out %u bytes %016llx", e.port, e.command, e.subCode,
                  e.inLength, e.outLength, static_cast<unsigned long long>(hash));
    return line;
}

std::vector<std::string> Recording(const char* name) {
    std::ifstream in(std::string(HXM_SOURCE_DIR) + "/tests/open/data/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DiscoveryJournal : public OpenTest {
protected:
    std::vector<std::string> Sent() {
        std::vector<std::string> lines;
        for (const auto& e : sim().Journal()) lines.push_back(Describe(e));
        sim().ClearJournal();
        return lines;
    }
    void Compare(const std::vector<std::string>& sent, const char* name) {
        if (std::getenv("HXM_RECORD_JOURNALS") != nullptr) {
            std::ofstream out(std::string(HXM_SOURCE_DIR) + "/tests/open/data/" + name);
            for (const auto& line : sent) out << line << "\n";
            return;
        }
        const auto recorded = Recording(name);
        ASSERT_FALSE(recorded.empty()) << name;
        EXPECT_EQ(sent, recorded);
    }
};

TEST_F(DiscoveryJournal, CountAndOpensSendWhatTheyAlwaysSent) {
    ASSERT_TRUE(Start());
    sim().ClearJournal();
    HX_UINT32 count = 0;
    ASSERT_EQ(HXGetHBACount(0, &count), 0u);
    EXPECT_GT(count, 10u);
    Compare(Sent(), "count_journal.txt");

    for (HX_UINT32 instance = 0; instance < count + 1; ++instance) {
        HX_UINT32 handle = 0;
        (void)HXOpenDeviceiSCSI(instance, &handle);
    }
    Compare(Sent(), "open_journal.txt");
}

}  // namespace
}  // namespace hxm::opentest
