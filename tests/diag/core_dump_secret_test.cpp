// The core dump holds the CHAP table among the adapter's memory: the file
// has the secret (a faithful image); the most verbose trace never does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diag/diag_fixture.h"
#include "support/sim_fixture.h"
#include "support/trace_capture.h"

namespace hxm::diagtest {
namespace {

// Stores a CHAP entry, has the adapter capture its memory, then reads the dump into a file under
// full tracing and searches both outputs for the secret. The capture must follow the store, or the
// file could not hold the entry. Finding the secret in the file also proves that the trace had
// something to hide.
class CoreDumpSecretTest : public DiagTest {
protected:
    test::TempDir dir_{"hxm_core_secret"};
};

TEST_F(CoreDumpSecretTest, TraceNeverShowsASecretTheFileHolds) {
    const HX_UINT32 h = OpenModel("vne6b42", {{"coreDumpSize", 4 * 16384}});
    ASSERT_NE(h, 0u);
    const std::string secret = "CoreDumpSecret#42";
    CHAP_ENTRY e{};
    std::memcpy(e.Name, "iqn.2026-12.test:core", 21);
    std::memcpy(e.Secret, secret.data(), secret.size());
    e.SecretLength = static_cast<HX_UINT8>(secret.size());
    ASSERT_EQ(HXSetCHAPTableEntry(h, &e, 0), 0u);
    ASSERT_EQ(HXInternalCmdHbaMiniDump(h), 0u);  // a capture with the entry in memory

    const std::filesystem::path out = dir_.path() / "core.bin";
    std::string text;
    {
        // Tracing starts only here, so the text covers the dump and not the earlier call that
        // stored the secret.
        test::TraceCapture trace(HX_TRACE_LEVEL_MASK);
        ASSERT_EQ(HXGetCoreDump(h, 0, 0, out.c_str()), 0u);
        for (const auto& line : trace.RawLines()) text += line;
    }
    std::ifstream in(out, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(bytes.find(secret), std::string::npos);
    EXPECT_NE(text.find("Buffer Read #0"), std::string::npos) << "the first block is traced";
    EXPECT_NE(text.find("00000:  ****"), std::string::npos) << "its rows masked";
    // Ten characters are enough to catch a secret that was cut short.
    EXPECT_EQ(text.find(secret.substr(0, 10)), std::string::npos);
    std::string hex;
    char piece[3];
    // Builds the first four bytes as unbroken lowercase hex, for example 0x43 0x6f as 436f.
    for (std::size_t i = 0; i < 4; ++i) {
        std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned char>(secret[i]));
        hex += piece;
    }
    EXPECT_EQ(text.find(hex), std::string::npos) << "nor its bytes in hex";
}

}  // namespace
}  // namespace hxm::diagtest
