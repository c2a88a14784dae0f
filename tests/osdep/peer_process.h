// Another process running the osd_peer helper program, with pipes to its
// standard input and output, and a per-test object namespace so that tests
// running at the same time never share a named object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hxm::test {

class PeerProcess {
public:
    // Where its standard error goes: the caller's, or with its output.
    enum ErrorOutput { kErrorsToCaller, kWithErrors };
    // Starts HXM_BINARY_DIR/osd_peer with args; the environment is the
    // caller's (and so its object namespace).
    explicit PeerProcess(std::vector<std::string> args, ErrorOutput errors = kErrorsToCaller);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of output without its line end; empty after timeoutMs or
    // at end of output.
    std::string ReadLine(int timeoutMs = 10000);
    void WriteLine(const std::string& line);
    // Closes its standard input: the peer ends what it waits for.
    void CloseInput();
    void Kill(int signal);
    // Waits for it to end; the raw waitpid status, or -1 when it did not end in time.
    int Wait(int timeoutMs = 10000);

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// Gives each test its own object namespace ($HXM_OBJECT_NAMESPACE), and
// removes the objects it names through Track when the test ends.
class ObjectNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A name of the library's object that this test creates; returned as is.
    const char* Track(const char* name);

private:
    std::string saved_;
    bool hadSaved_ = false;
    std::vector<std::string> tracked_;
};

}  // namespace hxm::test
