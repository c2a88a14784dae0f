// Runs a program of the build (hxcli, hximage) as a child through the shell
// and collects what it printed and its exit code, for the tests of the tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hxm::test {

struct ProgramRun {
    int exitCode = -1;  // -1: it did not run or did not exit normally
    std::string out, err;
};

inline std::string ShellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// HXM_BINARY_DIR/program with the arguments; standard error goes to errFile
// (read back into err) or is dropped, standard input comes from stdinFile or
// /dev/null.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& errFile = {}, const std::filesystem::path& stdinFile = {}) {
    std::string command = ShellQuoted(std::string(HXM_BINARY_DIR) + "/" + program);
    for (const auto& a : args) command += " " + ShellQuoted(a);
    command += " 2>" + (errFile.empty() ? std::string("/dev/null") : ShellQuoted(errFile.string()));
    command += " <" + (stdinFile.empty() ? std::string("/dev/null") : ShellQuoted(stdinFile.string()));
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!errFile.empty()) {
        std::ifstream in(errFile, std::ios::binary);
        run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return run;
}

}  // namespace hxm::test
