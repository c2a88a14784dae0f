// The request journal's bounds, and reading a long journal over the control
// channel page by page.
#include <gtest/gtest.h>

#include "sim/driver/basic_device.h"
#include "sim/driver/control_client.h"
#include "sim/driver/journal.h"
#include "sim/driver/server.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

// Only the port and the request are filled in. The request length sets what the entry weighs
// against a byte bound, and the port serves as a label that tells later which entries survived.
JournalEntry EntryOf(std::size_t requestBytes, std::uint32_t port = 0) {
    JournalEntry entry;
    entry.port = port;
    entry.request.assign(requestBytes, 0xAB);
    return entry;
}

TEST(Journal, BoundedInBytesOldestFirstNewestAlwaysKept) {
    const std::size_t one = Journal::EntryBytes(EntryOf(1000));
    // The bound is derived from EntryBytes, so three such entries fit exactly and the limit of 100
    // entries does not come into play.
    Journal journal(100, 3 * one);
    for (std::uint32_t i = 0; i < 10; ++i) journal.Append(EntryOf(1000, i));
    auto entries = journal.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Ten appends leave ports 7, 8 and 9. Sequence numbers start at 1, so the newest entry has
    // port 9 but sequence 10.
    EXPECT_EQ(entries.front().port, 7u);
    EXPECT_EQ(entries.back().sequence, 10u);
    EXPECT_LE(journal.Bytes(), 3 * one);

    journal.Append(EntryOf(10 * one));  // larger than the whole bound
    entries = journal.Entries();
    // The oversized entry pushes out the three before it and is itself kept, although it exceeds
    // the bound on its own. Numbering carries on at 11 despite the evictions.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sequence, 11u);
    journal.Clear();
    EXPECT_EQ(journal.Bytes(), 0u);

    Journal counted(2);  // the entry limit still holds
    for (int i = 0; i < 5; ++i) counted.Append(EntryOf(1));
    EXPECT_EQ(counted.Size(), 2u);
}

// Member order matters: driver_ is built from dir_, and destruction runs backwards, so the client
// and the server go before the driver they use.
class JournalPages : public testing::Test {
protected:
    void SetUp() override {
        PortConfig port;
        driver_.AddPort(0, "vna61xx", 5, std::make_unique<BasicDevice>(port));
        server_ = std::make_unique<Server>(driver_, dir_.path() / kSocketName);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        client_ = ControlClient::Connect(dir_.path() / kSocketName, error);
        ASSERT_NE(client_, nullptr) << error;
        // The entries go straight into the driver's journal, 40 times 3000 request bytes, which is
        // 120000 and several pages of 20000. The port again records the append order.
        for (std::uint32_t i = 0; i < 40; ++i) driver_.journal().Append(EntryOf(3000, i));
    }
    hxm::test::TempDir dir_;
    Driver driver_{dir_.path()};
    std::unique_ptr<Server> server_;
    std::unique_ptr<ControlClient> client_;
};

TEST_F(JournalPages, PagesHoldAtMostTheirSizeAndJoinToTheWholeJournal) {
    std::string error;
    nlohmann::json page;
    ASSERT_TRUE(client_->Call(control::kReadJournal, {{"from", 1}, {"maxBytes", 20000}}, page, error)) << error;
    EXPECT_TRUE(page["more"].get<bool>());
    EXPECT_GT(page["entries"].size(), 0u);
    EXPECT_LE(page.at("entries").dump().size(), 20000u);
    // Reading starts at sequence 1, so a page of n entries ends at sequence n and the next page
    // starts at n + 1.
    EXPECT_EQ(page["next"].get<std::uint64_t>(), page["entries"].size() + 1);

    std::vector<JournalEntry> all;
    ASSERT_TRUE(client_->ReadJournal(all, error)) << error;
    ASSERT_EQ(all.size(), 40u);
    // Ports 0 to 39 in order show that no entry is lost, repeated or swapped where two pages meet.
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(all[i].port, i);
}

TEST_F(JournalPages, EntryLargerThanThePageIsAnErrorAndTheChannelStaysUsable) {
    std::string error;
    nlohmann::json page;
    // The first entry alone carries 3000 request bytes, so no page of 100 can hold it. The call
    // fails instead of returning an empty page, from which a reader could not advance.
    EXPECT_FALSE(client_->Call(control::kReadJournal, {{"from", 1}, {"maxBytes", 100}}, page, error));
    EXPECT_NE(error.find("larger than 100 bytes"), std::string::npos) << error;
    nlohmann::json ports;
    EXPECT_TRUE(client_->ListPorts(ports, error)) << error;
    EXPECT_EQ(ports.size(), 1u);
}

}  // namespace
}  // namespace hxsim
