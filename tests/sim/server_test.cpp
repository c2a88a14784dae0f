// The driver socket: what a client that does not speak the protocol gets,
// the socket file's life, and the library's socket backend against it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "osdep/devwire.h"
#include "osdep/osd.h"
#include "osdep/osd_hooks.h"
#include "sim/driver/basic_device.h"
#include "sim/driver/devicemap_file.h"
#include "sim/driver/server.h"
#include "sim/driver/socket_io.h"
#include "support/sim_fixture.h"

namespace hxsim {
namespace {

namespace wire = hxm::devwire;

// The server runs inside the test process and is reached in two ways: by raw sockets from Connect,
// which can send broken bytes, and by the OSD functions, which find the socket through the device
// map. Tests may rewrite map_ to send the library elsewhere.
class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        PortConfig port;
        driver_.AddPort(0, "vna61xx", 5, std::make_unique<BasicDevice>(port));
        socket_ = dir_.path() / kSocketName;
        server_ = std::make_unique<Server>(driver_, socket_);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        map_ = dir_.path() / kDeviceMapName;
        // The map is written after the server has started, so the endpoint it names already
        // accepts connections when the library reads it.
        ASSERT_TRUE(WriteDeviceMap(map_, driver_.Ports(), "unix:" + socket_.string(), error)) << error;
        hxm_osd_set_device_map(map_.c_str());
    }
    void TearDown() override {
        // The setting is taken back before the temporary folder goes, so that no later test looks
        // up ports in a map that no longer exists.
        hxm_osd_set_device_map(nullptr);
        server_.reset();
    }

    // The caller owns the returned descriptor. The checks are EXPECT because gtest's ASSERT macros
    // need a function that returns void.
    int Connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the array, so the path
        // stays terminated.
        std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }

    // True when the server closed the connection (a read sees its end).
    static bool Closed(int fd) {
        std::uint8_t byte;
        // Zero is an orderly end and a negative result a reset, and both count as closed. The call
        // blocks until something arrives, so no sleep is needed. Replies must be read first, since
        // a byte still waiting would make this return false.
        return ::recv(fd, &byte, 1, 0) <= 0;
    }

    hxm::test::TempDir dir_;
    Driver driver_;
    std::filesystem::path socket_;
    std::filesystem::path map_;
    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, GarbageHelloIsDropped) {
    int fd = Connect();
    // The text has 10 characters in an array of 12, so two zero bytes are sent along with it.
    const char junk[12] = "GET / HTTP";
    ASSERT_TRUE(SendAll(fd, junk, sizeof(junk)));
    EXPECT_TRUE(Closed(fd));
    ::close(fd);

    fd = Connect();
    // This hello is well formed apart from its kind, so the server answers with EPROTO before
    // closing. The junk above gets no reply byte at all.
    const auto hello = wire::EncodeHello({7, 0});  // unknown kind
    ASSERT_TRUE(SendAll(fd, hello.data(), hello.size()));
    std::uint8_t reply[wire::kHelloReplySize];
    ASSERT_TRUE(RecvAll(fd, reply, sizeof(reply)));
    std::uint32_t error = 0;
    ASSERT_TRUE(wire::DecodeHelloReply(reply, error));
    EXPECT_EQ(error, static_cast<std::uint32_t>(EPROTO));
    EXPECT_TRUE(Closed(fd));
    ::close(fd);
}

// Each round opens the port properly and then sends a bad request header: first one with a length
// of 0xFFFFFFFF, then one with sensible lengths but a damaged first byte. No payload follows, so
// the server has to decide from the header alone.
TEST_F(ServerTest, OversizedOrUnframedRequestEndsOnlyThatConnection) {
    for (const bool badMagic : {false, true}) {
        int fd = Connect();
        const auto hello = wire::EncodeHello({wire::kHelloDevice, 0});
        ASSERT_TRUE(SendAll(fd, hello.data(), hello.size()));
        std::uint8_t reply[wire::kHelloReplySize];
        ASSERT_TRUE(RecvAll(fd, reply, sizeof(reply)));
        auto header = wire::EncodeRequest({0x4D008, 0xFFFFFFFF, 140});
        // The comma keeps both assignments under the one if. XOR with 0xFF flips each bit of the
        // first byte, so it differs from the valid one whatever that is.
        if (badMagic) header = wire::EncodeRequest({0x4D008, 140, 140}), header[0] ^= 0xFF;
        ASSERT_TRUE(SendAll(fd, header.data(), header.size()));
        EXPECT_TRUE(Closed(fd));
        ::close(fd);
    }
    // Neither header got as far as the driver, which would have left an entry in the journal.
    EXPECT_EQ(driver_.journal().Size(), 0u);

    // Others are served as before.
    HX_UINT32 error = 0;
    OSD_HANDLE h = OSD_OpenPortHandle(0, &error);
    ASSERT_NE(h, OSD_INVALID_HANDLE) << error;
    std::vector<std::uint8_t> buffer(140, 0);
    HX_UINT32 returned = 0;
    EXPECT_FALSE(OSD_DeviceIoControl(h, 0x4D004, buffer.data(), 140, 140, &returned, &error));
    EXPECT_EQ(error, static_cast<HX_UINT32>(ENOTTY));  // the driver's refusal crossed the socket
    OSD_ClosePortHandle(h);
}

TEST_F(ServerTest, UnknownPortDoesNotOpen) {
    std::string error;
    // A device map that names a port the driver does not have.
    ASSERT_TRUE(WriteDeviceMap(map_, {{42, "vna61xx", 5, true}}, "unix:" + socket_.string(), error));
    HX_UINT32 osError = 0;
    // The map does name port 42, so the lookup in the library succeeds and the refusal comes from
    // the server's answer to the hello.
    EXPECT_EQ(OSD_OpenPortHandle(42, &osError), OSD_INVALID_HANDLE);
    EXPECT_EQ(osError, static_cast<HX_UINT32>(ENOENT));
}

// The steps build on each other at one path: the socket in use, the socket gone after Stop, and
// then a file left there by a listener that no longer exists.
TEST_F(ServerTest, SocketFileLife) {
    // A live socket is not taken over by a second server.
    Server second(driver_, socket_);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    // The failed start must leave the file alone, because server_ is still listening on it.
    EXPECT_TRUE(std::filesystem::exists(socket_));

    // Stopping with a device open returns, and the socket file is gone.
    HX_UINT32 osError = 0;
    OSD_HANDLE h = OSD_OpenPortHandle(0, &osError);
    ASSERT_NE(h, OSD_INVALID_HANDLE);
    server_->Stop();
    EXPECT_FALSE(std::filesystem::exists(socket_));
    std::vector<std::uint8_t> buffer(140, 0);
    HX_UINT32 returned = 0;
    // The handle outlives the server. A request on it must fail instead of waiting forever, and
    // the handle still has to be closed on this side.
    EXPECT_FALSE(OSD_DeviceIoControl(h, 0x4D008, buffer.data(), 140, 140, &returned, &osError));
    OSD_ClosePortHandle(h);

    // A stale socket file (nobody listening) is replaced.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the file, and closing the socket does not remove it. What stays is a path
    // that exists with nobody behind it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    // A plain bind on an existing path fails with EADDRINUSE, so the start can succeed only if the
    // stale file is removed first.
    Server third(driver_, socket_);
    EXPECT_TRUE(third.Start(error)) << error;
}

TEST_F(ServerTest, BadHandlesAndEndpoints) {
    HX_UINT32 error = 0;
    std::uint8_t buffer[140] = {};
    // A null pointer for the returned byte count is passed here too, and the call still reports
    // EBADF for the handle.
    EXPECT_FALSE(OSD_DeviceIoControl(OSD_INVALID_HANDLE, 0x4D008, buffer, 140, 140, nullptr, &error));
    EXPECT_EQ(error, static_cast<HX_UINT32>(EBADF));
    EXPECT_FALSE(OSD_DeviceIoControl(123456, 0x4D008, buffer, 140, 140, nullptr, &error));
    OSD_ClosePortHandle(123456);  // unknown: ignored

    std::string text;
    // The same map file is rewritten before each open, and each open answers for the new endpoint,
    // so the library does not hold on to an endpoint read earlier.
    ASSERT_TRUE(WriteDeviceMap(map_, {{0, "vna61xx", 5, true}}, "tcp:localhost:1", text));
    EXPECT_EQ(OSD_OpenPortHandle(0, &error), OSD_INVALID_HANDLE);
    EXPECT_EQ(error, static_cast<HX_UINT32>(ENODEV));
    // On Linux a Unix socket path has room for 108 bytes, so 200 characters cannot fit. The open
    // reports this instead of connecting to a shortened path.
    ASSERT_TRUE(WriteDeviceMap(map_, {{0, "vna61xx", 5, true}}, "unix:" + std::string(200, 'x'), text));
    EXPECT_EQ(OSD_OpenPortHandle(0, &error), OSD_INVALID_HANDLE);
    EXPECT_EQ(error, static_cast<HX_UINT32>(ENAMETOOLONG));
    ASSERT_TRUE(WriteDeviceMap(map_, {{0, "vna61xx", 5, true}}, "inproc:", text));
    EXPECT_EQ(OSD_OpenPortHandle(0, &error), OSD_INVALID_HANDLE);  // no in-process driver installed
    EXPECT_EQ(error, static_cast<HX_UINT32>(ENODEV));
}

}  // namespace
}  // namespace hxsim
