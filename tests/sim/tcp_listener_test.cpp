// The driver server's TCP endpoint (for the library on Windows): which
// endpoints it takes, and that it speaks exactly the protocol of the Unix
// socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "osdep/devwire.h"
#include "sim/driver/basic_device.h"
#include "sim/driver/server.h"
#include "sim/driver/socket_io.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

namespace wire = hxm::devwire;

// SetUp starts the server on its Unix socket only, and each test adds the TCP endpoint with
// ListenTcp. Both lead to the same driver and the same journal, which is what makes their results
// comparable.
class TcpListenerTest : public testing::Test {
protected:
    void SetUp() override {
        PortConfig port;
        driver_.AddPort(0, "vna61xx", 5, std::make_unique<BasicDevice>(port));
        socket_ = dir_.path() / kSocketName;
        server_ = std::make_unique<Server>(driver_, socket_);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
    }

    // A connection to the bound endpoint "tcp:127.0.0.1:N".
    static int ConnectTcp(const std::string& bound) {
        const std::size_t colon = bound.rfind(':');
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(bound.substr(colon + 1))));
        inet_pton(AF_INET, bound.substr(4, colon - 4).c_str(), &address.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
    }
    // The caller closes the descriptor. The checks record a failure without ending the test, since
    // the function has to return a value.
    int ConnectUnix() const {
        sockaddr_un address{};
        std::string error;
        EXPECT_TRUE(MakeUnixAddress(socket_, address, error));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Opens port 0 on the connection and sends one request; the reply header
    // and output bytes as received.
    struct Exchange {
        // The start value is not 0, so an exchange that breaks off before the hello is answered
        // cannot pass for a successful open.
        std::uint32_t openError = 0xFFFFFFFF;
        wire::ReplyHeader reply;
        std::vector<std::uint8_t> output;
    };
    // Follows the order of the protocol: hello, hello reply, request header, input bytes, reply
    // header, output bytes. Each read takes an exact size, so one that waits for more than the
    // server sends would block until the connection ends.
    static Exchange OpenAndAsk(int fd, std::uint32_t ioctlCode, std::vector<std::uint8_t> input) {
        Exchange result;
        const auto hello = wire::EncodeHello({wire::kHelloDevice, 0});
        std::uint8_t helloReply[wire::kHelloReplySize];
        // The steps run from left to right and stop at the first failure. A refused open also
        // returns here, before any request is sent, with the server's error in openError.
        if (!SendAll(fd, hello.data(), hello.size()) || !RecvAll(fd, helloReply, sizeof helloReply) ||
            !wire::DecodeHelloReply(helloReply, result.openError) || result.openError != 0)
            return result;
        const auto length = static_cast<std::uint32_t>(input.size());
        // The input size is given for both lengths, so the room for output is as large as the
        // input.
        const auto header = wire::EncodeRequest({ioctlCode, length, length});
        std::uint8_t replyBytes[wire::kReplyHeaderSize];
        EXPECT_TRUE(SendAll(fd, header.data(), header.size()) && SendAll(fd, input.data(), input.size()));
        EXPECT_TRUE(RecvAll(fd, replyBytes, sizeof replyBytes));
        EXPECT_TRUE(wire::DecodeReply(replyBytes, result.reply));
        // The reply header has to be decoded first, because it alone says how many output bytes
        // follow. An outLength of 0 leaves an empty vector.
        result.output.resize(result.reply.outLength);
        EXPECT_TRUE(RecvAll(fd, result.output.data(), result.output.size()));
        return result;
    }

    // The members are destroyed from last to first, so the server goes before the driver it
    // serves, and the folder holding the socket goes last.
    hxm::test::TempDir dir_;
    Driver driver_;
    std::filesystem::path socket_;
    std::unique_ptr<Server> server_;
};

TEST_F(TcpListenerTest, OnlyLoopbackEndpointsAreTaken) {
    // The list mixes addresses that are valid but not loopback with malformed ports: 65536 is one
    // above the largest port, and "12x" has a character after its digits.
    const char* const refused[] = {
        "tcp:0.0.0.0:0",       // every interface
        "tcp:10.1.2.3:0",      // a private address
        "tcp:192.168.0.1:0",
        "tcp:localhost:0",     // names are not looked up
        "tcp:[::2]:0",
        "tcp:127.0.0.1",       // no port
        "tcp:127.0.0.1:65536",
        "tcp:127.0.0.1:12x",
        "unix:/tmp/x.sock",    // not a TCP endpoint
    };
    for (const char* endpoint : refused) {
        std::string bound;
        std::string error;
        EXPECT_FALSE(server_->ListenTcp(endpoint, &bound, error)) << endpoint;
        EXPECT_FALSE(error.empty()) << endpoint;
        // A refusal must leave the output string untouched, so a caller cannot mistake it for an
        // endpoint in use.
        EXPECT_TRUE(bound.empty()) << endpoint;
    }
    std::string bound;
    std::string error;
    ASSERT_TRUE(server_->ListenTcp("tcp:127.0.0.1:0", &bound, error)) << error;
    // Comparing rfind from position 0 with 0 is a test for the prefix. The port after it differs
    // from run to run.
    EXPECT_EQ(bound.rfind("tcp:127.0.0.1:", 0), 0u) << bound;
    EXPECT_NE(bound, "tcp:127.0.0.1:0");  // the port the system picked

    // A second listener on the port already bound is refused with the reason.
    std::string again;
    // The endpoint string that came back is valid input itself, so the refusal is about the port
    // being taken and not about the form.
    EXPECT_FALSE(server_->ListenTcp(bound, &again, error));
    EXPECT_NE(error.find(std::strerror(EADDRINUSE)), std::string::npos) << error;
}

// Sends the same request over both connections and compares what comes back and what the driver
// recorded, so the Unix socket sets the expected result and no reply value is fixed here.
TEST_F(TcpListenerTest, SpeaksTheProtocolOfTheUnixSocket) {
    std::string bound;
    std::string error;
    ASSERT_TRUE(server_->ListenTcp("tcp:127.0.0.1:0", &bound, error)) << error;

    std::vector<std::uint8_t> request(140, 0);
    request[0] = 0x5A;
    for (const std::uint32_t ioctlCode : {0x4D008u, 0x4D004u}) {  // a miniport request, and one the driver refuses
        const int tcp = ConnectTcp(bound);
        const int local = ConnectUnix();
        // The journal is shared, so it is cleared right before each exchange and its entries are
        // fetched right after. Without this the second list would also hold the first exchange.
        driver_.journal().Clear();
        const Exchange overTcp = OpenAndAsk(tcp, ioctlCode, request);
        const auto tcpJournal = driver_.journal().Entries();
        driver_.journal().Clear();
        const Exchange overUnix = OpenAndAsk(local, ioctlCode, request);
        const auto unixJournal = driver_.journal().Entries();
        ::close(tcp);
        ::close(local);

        // This stops the round if the open over TCP failed, since the reply fields below would
        // then hold no received data.
        ASSERT_EQ(overTcp.openError, 0u);
        EXPECT_EQ(overTcp.reply.ok, overUnix.reply.ok) << std::hex << ioctlCode;
        EXPECT_EQ(overTcp.reply.osError, overUnix.reply.osError);
        EXPECT_EQ(overTcp.reply.bytesReturned, overUnix.reply.bytesReturned);
        EXPECT_EQ(overTcp.output, overUnix.output);
        // The driver saw the same request through both.
        ASSERT_EQ(tcpJournal.size(), unixJournal.size());
        for (std::size_t i = 0; i < tcpJournal.size(); ++i) {
            EXPECT_EQ(tcpJournal[i].port, 0u);
            EXPECT_EQ(tcpJournal[i].ioctlCode, unixJournal[i].ioctlCode);
            EXPECT_EQ(tcpJournal[i].inLength, 140u);
        }
    }

    // A hello for a port the driver does not have is refused, as on the Unix socket.
    const int tcp = ConnectTcp(bound);
    // Port 42 was never added; SetUp adds port 0 alone.
    const auto hello = wire::EncodeHello({wire::kHelloDevice, 42});
    std::uint8_t reply[wire::kHelloReplySize];
    std::uint32_t openError = 0;
    ASSERT_TRUE(SendAll(tcp, hello.data(), hello.size()));
    ASSERT_TRUE(RecvAll(tcp, reply, sizeof reply));
    ASSERT_TRUE(wire::DecodeHelloReply(reply, openError));
    EXPECT_EQ(openError, static_cast<std::uint32_t>(ENOENT));
    ::close(tcp);

    // Stopping closes the TCP listener too.
    server_->Stop();
    const int after = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The endpoint string is parsed again because the system chose the port, and this is the one
    // place where it is known.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(bound.substr(bound.rfind(':') + 1))));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // With nothing listening on the port, a connection on the loopback interface is refused, so
    // the call returns an error.
    EXPECT_NE(::connect(after, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(after);
}

}  // namespace
}  // namespace hxsim
