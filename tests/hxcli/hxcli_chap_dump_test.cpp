// hxcli chap and dump, run as a program on the default simulated adapters:
// secrets go in through a file or standard input and never come out in the
// tool's output; dumps are written private and say that they hold secrets.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/firmware/models.h"
#include "support/program_run.h"
#include "support/sim_fixture.h"

namespace hxm::clitest {
namespace {

// Runs hxcli as a program to store, list and remove CHAP entries and to dump adapter memory, then
// looks for this known secret in what comes out. It must be absent from both output streams of the
// chap commands, but present in the flash dump, whose file mode and warning are checked for that
// reason. The secret reaches the tool through a file or standard input, never as an argument.
const std::string kSecret = "CliSecretQ7x";
constexpr const char* kGen2Instance = "8";  // the first later-series port of the default set
constexpr const char* kGen1Instance = "1";

// Binary mode keeps the byte count exact for the size checks on dumps. A file that cannot be
// opened gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HxcliChapDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : hxsim::fw::DefaultAdapterPorts()) ports.push_back(port.settings);
        std::ofstream(dir_.path() / "config.json") << nlohmann::json{{"ports", ports}}.dump(2);
    }

    using Run = test::ProgramRun;
    // Runs hxcli --sim DIR ARGS, with standard input from stdinFile when given.
    Run Hxcli(const std::vector<std::string>& args, const std::filesystem::path& stdinFile = {}) {
        std::vector<std::string> all = {"--sim", (dir_.path() / "sim").string()};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram("hxcli", all, dir_.path() / "stderr.txt", stdinFile);
    }
    // The temporary stream closes the file before the path is returned, so hxcli can read the
    // whole content at once.
    std::filesystem::path Write(const char* name, const std::string& text) {
        const auto p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    test::TempDir dir_{"hxm_cli_chap"};
};

TEST_F(HxcliChapDumpTest, ChapSetListRemoveNeverShowsTheSecret) {
    for (const char* instance : {kGen1Instance, kGen2Instance}) {
        const auto file = Write("secret.txt", kSecret + "\n");
        Run set = Hxcli({"chap", instance, "set", "5", "--name", "iqn.2026-12.test:cli", "--secret-file", file.string()});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        // No --secret-file is given in the next run, so the secret is read from standard input. It
        // still begins with kSecret, so one search below finds a leak of either secret.
        const auto input = Write("stdin.txt", kSecret + "-in");
        Run fromStdin = Hxcli({"chap", instance, "set", "9", "--name", "iqn.2026-12.test:stdin"}, input);
        ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;

        Run list = Hxcli({"--json", "chap", instance, "list"});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        const auto j = nlohmann::json::parse(list.out);
        ASSERT_EQ(j["entries"].size(), 2u);
        EXPECT_EQ(j["entries"][0]["index"], 5);
        EXPECT_EQ(j["entries"][0]["name"], "iqn.2026-12.test:cli");
        EXPECT_EQ(j["entries"][1]["index"], 9);
        Run table = Hxcli({"chap", instance, "list"});
        // Covers both streams of the two set commands and of both list forms, since a secret could
        // also slip into a message on standard error.
        for (const Run* r : {&set, &fromStdin, &list, &table}) {
            EXPECT_EQ(r->out.find(kSecret), std::string::npos);
            EXPECT_EQ(r->err.find(kSecret), std::string::npos);
        }

        ASSERT_EQ(Hxcli({"chap", instance, "remove", "5"}).exitCode, 0);
        const auto after = nlohmann::json::parse(Hxcli({"--json", "chap", instance, "list"}).out);
        ASSERT_EQ(after["entries"].size(), 1u);
        EXPECT_EQ(after["entries"][0]["index"], 9);
    }
}

TEST_F(HxcliChapDumpTest, SecretsOfTheWrongLengthAreRefused) {
    struct Case {
        const char* what;
        std::string file;
        const char* index;
        int exitCode;
    };
    // A file with only a newline counts as empty, so the line end is not part of the secret. Bad
    // or unreadable secrets exit with 2. Index 512 is well-formed but one past the last of 512
    // entries, 0 to 511, and fails with 1.
    const Case cases[] = {
        {"empty", Write("empty.txt", "\n").string(), "1", 2},
        {"101 bytes", Write("long.txt", std::string(101, 's')).string(), "1", 2},
        {"no such file", "/no/such/file", "1", 2},
        {"index past the table", Write("ok.txt", kSecret).string(), "512", 1},
    };
    for (const auto& c : cases) {
        Run r = Hxcli({"chap", kGen2Instance, "set", c.index, "--name", "n", "--secret-file", c.file});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
    }
}

TEST_F(HxcliChapDumpTest, DumpsArePrivateAndSayTheyHoldSecrets) {
    const auto file = Write("secret.txt", kSecret);
    // Stores a secret first, so that the flash dump really contains one and the warning can be
    // checked against the bytes.
    ASSERT_EQ(Hxcli({"chap", kGen1Instance, "set", "2", "--name", "n", "--secret-file", file.string()}).exitCode, 0);
    const auto out = dir_.path() / "flash.dump";
    Run dump = Hxcli({"dump", kGen1Instance, "flash", "--out", out.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("CHAP secrets"), std::string::npos);
    EXPECT_NE(dump.err.find("100%"), std::string::npos) << "progress on standard error";
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bytes = ReadText(out);
    // 2 MiB are 2097152 bytes; the dump file is 512 bytes larger.
    EXPECT_EQ(bytes.size(), 2097664u);
    EXPECT_NE(bytes.find(kSecret), std::string::npos);

    const auto boot = dir_.path() / "boot.bin";
    Run bootDump = Hxcli({"--json", "dump", kGen1Instance, "boot-code", "--out", boot.string()});
    ASSERT_EQ(bootDump.exitCode, 0) << bootDump.err;
    EXPECT_EQ(nlohmann::json::parse(bootDump.out)["file"], boot.string());
    EXPECT_EQ(ReadText(boot).size(), 131072u);
    // The folder "none" does not exist, so the output file cannot be created and the command has
    // to fail.
    EXPECT_EQ(Hxcli({"dump", kGen1Instance, "nvram", "--out", (dir_.path() / "none/x").string()}).exitCode, 1);
}

}  // namespace
}  // namespace hxm::clitest
