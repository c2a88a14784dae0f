// The simulated driver's own checks of a request buffer: a malformed envelope
// is refused the way a driver refuses it, never crashes, and is journaled.
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ground/le.h"
#include "hxm/hxm_ioctl.h"
#include "sim/driver/basic_device.h"
#include "sim/driver/driver.h"
#include "sim/driver/envelope.h"

namespace hxsim {
namespace {

using hxm::LoadLe32;
using hxm::StoreLe16;
using hxm::StoreLe32;

// Builds a correct request buffer, changes it, and sends it through Driver::Ioctl to see which
// layer objects. A broken header or impossible length fails the call with an OS error, while a bad
// field in the record lets the call succeed and puts a refusal in Status. The driver works in
// place, so the request bytes are overwritten by the answer. The fixture's driver also holds the
// journal and the fault rules, which some tests clear or fill before a call.
constexpr std::uint32_t kPort = 2;
constexpr std::uint32_t kOtherDriverPort = 7;

// A well-formed EXT_CC_QUERY / driver query buffer as the library builds it.
struct Buffer {
    std::vector<std::uint8_t> bytes;
    // The lengths are kept apart from the vector's size so that a test can state a wrong one
    // without changing the bytes.
    std::uint32_t inLength;
    std::uint32_t outLength;
};

// With the defaults the data area is 200 bytes, the buffer 340, inLength 144 and outLength 340.
Buffer GoodRequest(std::uint32_t reqLen = 4, std::uint32_t capacity = 200) {
    // Request data and answer share one area, so it must hold the larger of the two.
    const std::uint32_t area = std::max(reqLen, capacity);
    // The fixed part is 140 bytes: a 28-byte header and a 112-byte record, with the data right
    // behind.
    Buffer b{std::vector<std::uint8_t>(140 + area, 0), 140 + reqLen, 140 + area};
    std::uint8_t* p = b.bytes.data();
    StoreLe32(p, off::kHeaderLength, 28);
    StoreLe32(p, off::kHeaderSignature, kSignature);
    StoreLe32(p, off::kTimeout, 120);
    StoreLe32(p, off::kControlCode, EXT_CC_QUERY);
    // Length counts the record and the data area but not the header: 312 by default, and 28 + 312
    // gives the 340 bytes of the buffer.
    StoreLe32(p, off::kLength, 112 + area);
    StoreLe32(p, off::kRecordSignature, kSignature);
    StoreLe16(p, off::kMode, 1);
    StoreLe16(p, off::kVersion, 6);
    StoreLe16(p, off::kSubCode, EXT_SC_QUERY_DRIVER);
    StoreLe32(p, off::kReqLen, reqLen);
    // RespLen goes in as the room for the answer and comes back as the answer's size.
    StoreLe32(p, off::kRespLen, capacity);
    return b;
}

// GoogleTest constructs the fixture anew for each test, so journal entries and fault rules don't
// carry over from one test to another.
class EnvelopeTest : public testing::Test {
protected:
    EnvelopeTest() {
        PortConfig port;
        port.number = kPort;
        driver_.AddPort(kPort, "vna61xx", 5, std::make_unique<BasicDevice>(port));
        // The null device makes this a port that exists but doesn't take the miniport call.
        driver_.AddPort(kOtherDriverPort, "storahci", 9, nullptr);
    }

    // ok and osError tell how the OS call went; status is the driver's own verdict from the record
    // and means something only when ok is true.
    struct Outcome {
        bool ok;
        std::uint32_t osError;
        std::uint32_t status;
        std::uint32_t bytesReturned;
    };

    Outcome Run(Buffer& b, std::uint32_t port = kPort, std::uint32_t ioctlCode = kIoctlScsiMiniport) {
        Outcome o{};
        o.ok = driver_.Ioctl(port, ioctlCode, b.bytes.data(), b.inLength, b.outLength, o.bytesReturned, o.osError);
        // A buffer under 140 bytes has no complete record to read Status from, so 0 stands in.
        o.status = b.bytes.size() >= 140 ? LoadLe32(b.bytes.data(), off::kStatus) : 0;
        return o;
    }

    Driver driver_;
};

TEST_F(EnvelopeTest, WellFormedRequestIsAnswered) {
    auto b = GoodRequest();
    const auto o = Run(b);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(LoadLe32(b.bytes.data(), off::kRespLen), 200u);
    // 140 bytes of header and record plus the 200 bytes of answer.
    EXPECT_EQ(o.bytesReturned, 340u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.bytes.data() + 140), BasicDevice::kDefaultDriverVersion);
}

struct Malformed {
    const char* name;
    std::function<void(Buffer&)> spoil;
    std::uint32_t osError;  // nonzero: the OS call fails with it
    std::uint32_t status;   // else the driver answers with this Status
};

TEST_F(EnvelopeTest, MalformedEnvelopesAreRefused) {
    // Several values sit one step past a limit: 139 of 140 bytes, ReqLen 5 with 4 bytes sent,
    // RespLen 201 with room for 200. The huge Length catches 32-bit sums that wrap: 0xFFFFFFF0 +
    // 28 becomes 12, which would look small enough.
    const Malformed cases[] = {
        {"input shorter than header and record", [](Buffer& b) { b.inLength = 139; }, EINVAL, 0},
        {"output shorter than header and record", [](Buffer& b) { b.outLength = 100; }, EINVAL, 0},
        {"no input at all", [](Buffer& b) { b.inLength = 0; }, EINVAL, 0},
        {"HeaderLength", [](Buffer& b) { StoreLe32(b.bytes.data(), off::kHeaderLength, 27); }, EINVAL, 0},
        {"header signature", [](Buffer& b) { b.bytes[off::kHeaderSignature] ^= 1; }, EINVAL, 0},
        {"header signature tail", [](Buffer& b) { b.bytes[off::kHeaderSignature + 7] = 1; }, EINVAL, 0},
        {"Length beyond the buffer",
         [](Buffer& b) { StoreLe32(b.bytes.data(), off::kLength, 0xFFFFFFF0u); }, EINVAL, 0},
        {"Length shorter than the record", [](Buffer& b) { StoreLe32(b.bytes.data(), off::kLength, 100); }, EINVAL, 0},
        {"record signature", [](Buffer& b) { b.bytes[off::kRecordSignature + 1] ^= 0x40; }, 0, drv::kInvalidParameter},
        {"Mode", [](Buffer& b) { StoreLe16(b.bytes.data(), off::kMode, 2); }, 0, drv::kInvalidParameter},
        {"Version", [](Buffer& b) { StoreLe16(b.bytes.data(), off::kVersion, 5); }, 0, drv::kVersionMismatch},
        {"ReqLen past the input", [](Buffer& b) { StoreLe32(b.bytes.data(), off::kReqLen, 5); }, 0,
         drv::kInvalidParameter},
        {"ReqLen past the data area",
         [](Buffer& b) { StoreLe32(b.bytes.data(), off::kReqLen, 0x80000000u); }, 0, drv::kInvalidParameter},
        {"RespLen past the output",
         [](Buffer& b) { StoreLe32(b.bytes.data(), off::kRespLen, 201); }, 0, drv::kInvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one driver, so without this the check for exactly one entry would fail
        // from the second case on.
        driver_.journal().Clear();
        auto b = GoodRequest();
        c.spoil(b);
        const auto o = Run(b);
        if (c.osError != 0) {
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.osError, c.osError);
        } else {
            ASSERT_TRUE(o.ok);
            EXPECT_EQ(o.status, c.status);
            // A refusal carries no data: RespLen drops to 0 and only the 140 fixed bytes are
            // returned.
            EXPECT_EQ(LoadLe32(b.bytes.data(), off::kRespLen), 0u);
            EXPECT_EQ(o.bytesReturned, 140u);
        }
        const auto entries = driver_.journal().Entries();
        ASSERT_EQ(entries.size(), 1u);
        // osOk follows the OS call alone, so a request refused through Status is still journaled
        // as true.
        EXPECT_EQ(entries[0].osOk, c.osError == 0);
        // The journal holds the bytes the caller declared as input, so the case with no input
        // leaves an empty request.
        EXPECT_EQ(entries[0].request.size(), b.inLength);
    }
}

TEST_F(EnvelopeTest, WrongControlCodeOtherDriverAndUnknownPort) {
    auto b = GoodRequest();
    auto o = Run(b, kPort, 0x4D004);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.osError, static_cast<std::uint32_t>(ENOTTY));
    o = Run(b, kOtherDriverPort);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.osError, static_cast<std::uint32_t>(ENOTTY));
    o = Run(b, 99);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.osError, static_cast<std::uint32_t>(ENODEV));
    // Opening an unknown port gives ENOENT, where the ioctl above gave ENODEV. The other driver's
    // port opens normally and refuses only at the ioctl.
    EXPECT_EQ(driver_.Open(99), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(driver_.Open(kOtherDriverPort), 0u);
}

TEST_F(EnvelopeTest, OversizedAnswerReportsWhatItHasAndCopiesTheCapacity) {
    FaultRule big;
    big.action = "reply";
    big.status = 0;
    big.data.assign(300, 0xAB);
    driver_.faults().Add(big);
    auto b = GoodRequest(0, 16);
    // The vector grows but outLength stays 156, so a copy that runs over lands in the 0x5A bytes
    // and is seen.
    b.bytes.resize(b.bytes.size() + 64, 0x5A);  // bytes past the output must stay
    const auto o = Run(b);
    ASSERT_TRUE(o.ok);
    // RespLen reports the full 300 bytes, so the caller can tell that its 16 were too few;
    // bytesReturned counts only what was copied, 140 + 16.
    EXPECT_EQ(LoadLe32(b.bytes.data(), off::kRespLen), 300u);
    EXPECT_EQ(o.bytesReturned, 156u);
    EXPECT_EQ(b.bytes[140 + 15], 0xAB);
    EXPECT_EQ(b.bytes[140 + 16], 0x5A);
}

// The fixed seed gives the same sequence on each run, so a failure can be repeated. Between 0 and
// 5 bytes are spoiled per round, which leaves some buffers intact and lets others get past the
// early checks.
TEST_F(EnvelopeTest, RandomBuffersNeverCrash) {
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i) {
        auto b = GoodRequest(random() % 64, random() % 64);
        // Spoil a few bytes of the header and record, and maybe the lengths.
        for (int k = random() % 6; k > 0; --k) b.bytes[random() % 140] = static_cast<std::uint8_t>(random());
        if (random() % 4 == 0) b.inLength = random() % (b.bytes.size() + 1);
        if (random() % 4 == 0) b.outLength = random() % (b.bytes.size() + 1);
        // Ioctl gets a bare pointer and two lengths, so the vector must cover both; otherwise an
        // overrun would be the test's own doing.
        b.bytes.resize(std::max<std::size_t>({b.bytes.size(), b.inLength, b.outLength}));
        std::uint32_t returned = 0;
        std::uint32_t error = 0;
        if (driver_.Ioctl(kPort, kIoctlScsiMiniport, b.bytes.data(), b.inLength, b.outLength, returned, error)) {
            EXPECT_LE(returned, b.outLength);
        } else {
            EXPECT_NE(error, 0u);
        }
    }
}

}  // namespace
}  // namespace hxsim
