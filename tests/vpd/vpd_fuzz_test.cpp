// Random and half-random VPD bytes through every format routine. Each buffer
// is a heap block of exactly its length, so a read outside it is caught under
// AddressSanitizer; the results are checked for what must hold whatever the
// bytes (counts within the table, every text terminated inside its field).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "firmware/vpd_format.h"

namespace hxm {
namespace {

// Bytes that steer the routines into their interesting paths: tags, keyword
// letters, small and boundary length bytes.
constexpr HX_UINT8 kInteresting[] = {0x82, 0x90, 0x91, 0x78, 'R', 'V', 'S', 'N', 'P', 'M', 'F',
                                     'A', '0', 0x00, 0x01, 0x03, 0x1F, 0x20, 0xFF, 0xFE, 0x04};

class Bytes {
public:
    explicit Bytes(std::size_t n) : n_(n), p_(new HX_UINT8[n == 0 ? 1 : n]) {}
    HX_UINT8* data() { return p_.get(); }
    HX_UINT32 size() const { return static_cast<HX_UINT32>(n_); }

private:
    std::size_t n_;
    std::unique_ptr<HX_UINT8[]> p_;
};

void Fill(std::mt19937& rng, HX_UINT8* p, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kInteresting) - 1);
    std::bernoulli_distribution steer(0.6);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = steer(rng) ? kInteresting[pick(rng)] : static_cast<HX_UINT8>(byte(rng));
    }
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

TEST(VpdFuzz, KeywordRoutinesStayInsideAnyBuffer) {
    std::mt19937 rng(0x5EED);
    std::uniform_int_distribution<std::size_t> length(0, 80);
    const char* keywords[] = {"SN", "RV", "PN", "VA", "FF", "00"};
    for (int round = 0; round < 20000; ++round) {
        Bytes b(length(rng));
        Fill(rng, b.data(), b.size());
        for (const char* k : keywords) {
            char out[kVpdFieldMaxLength];
            HX_UINT32 position = 0;
            const HX_UINT32 rc = GetVpdFieldFromBuf(b.data(), b.size(), k, out, sizeof out, &position);
            if (rc == 0) {
                ASSERT_GE(position, 3u);
                ASSERT_LE(position + b.data()[position - 1], b.size());
            }
        }
        (void)IsBlankVpd(b.data(), b.size());
        (void)verifyVpdChecksum(b.data(), b.size());
        HX_UINT32 end = 0;
        if (VerifyVpdEndTag(b.size(), &end, b.data()) == 0) {
            ASSERT_LT(end, b.size());
        }
        char digits[kVpdVersionDigits];
        (void)FindEmbeddedFlashPackageVersion(b.data(), b.size(), digits);
    }
}

// Regions with a plausible header (identifier and read-only section lengths
// drawn over their whole range) and random contents.
TEST(VpdFuzz, ParseStaysInsideTheRegionAndTheRecord) {
    std::mt19937 rng(0xC0FFEE);
    std::uniform_int_distribution<int> idLength(0, 1100);
    std::uniform_int_distribution<int> sectionLength(0, 0xFFFF);
    std::bernoulli_distribution smallId(0.7);
    for (int round = 0; round < 4000; ++round) {
        Bytes b(kVpdRegionSize);
        Fill(rng, b.data(), b.size());
        const int n = smallId(rng) ? idLength(rng) % 64 : idLength(rng);
        b.data()[1] = static_cast<HX_UINT8>(n);
        b.data()[2] = static_cast<HX_UINT8>(n >> 8);
        if (n + 5 < static_cast<int>(kVpdRegionSize)) {
            const int m = sectionLength(rng);
            b.data()[n + 4] = static_cast<HX_UINT8>(m);
            b.data()[n + 5] = static_cast<HX_UINT8>(m >> 8);
        }
        auto record = std::make_unique<HX_VPD_INFO_V2>();
        const HX_UINT32 rc = ParseVpdRegion(*reinterpret_cast<HX_UINT8(*)[kVpdRegionSize]>(b.data()), record.get());
        ASSERT_TRUE(rc == 0 || rc == HX_STATUS_VPD_CORRUPTED || rc == HX_STATUS_DRIVER_UNKNOWN_ERROR) << rc;
        ASSERT_LE(record->NumEntries, kVpdMaxEntries);
        for (const HX_VPD_ENTRY& e : record->Entries) {
            ASSERT_TRUE(Terminated(e.Tag));
            ASSERT_TRUE(Terminated(e.Data));
            ASSERT_TRUE(Terminated(e.Description));
        }
    }
}

}  // namespace
}  // namespace hxm
