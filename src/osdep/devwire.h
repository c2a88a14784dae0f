// The wire format between the socket device backend and a driver process
// (hxsimd). Header-only: the library and the simulator both include it.
//
// A connection starts with a hello. A device connection names its SCSI port
// and is answered with an OS error number (0: the device is open). Then, per
// control request, the client sends a request header followed by inLength
// bytes of input; the server answers with a reply header followed by
// outLength bytes, the whole output buffer as the driver left it. Requests on
// one connection are answered in order. All words are 32-bit little-endian.
//
//   hello        {magic 'HXDH', kind, port}
//   hello reply  {magic 'HXDh', osError}
//   request      {magic 'HXDR', ioctlCode, inLength, outLength} + input
//   reply        {magic 'HXDr', ok, osError, bytesReturned, outLength} + output
//
// A control connection (kind kHelloControl) carries the simulator's own
// messages instead (see sim/driver/control_wire.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <cstring>

namespace hxm::devwire {

// The wire words are little-endian, whatever the host.
inline std::uint32_t LoadLe32(const void* base, std::size_t offset) {
    const auto* p = static_cast<const unsigned char*>(base) + offset;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline void StoreLe32(void* base, std::size_t offset, std::uint32_t value) {
    auto* p = static_cast<unsigned char*>(base) + offset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline constexpr std::uint32_t kHelloMagic = 0x48445848u;       // "HXDH"
inline constexpr std::uint32_t kHelloReplyMagic = 0x68445848u;  // "HXDh"
inline constexpr std::uint32_t kRequestMagic = 0x52445848u;     // "HXDR"
inline constexpr std::uint32_t kReplyMagic = 0x72445848u;       // "HXDr"

inline constexpr std::uint32_t kHelloDevice = 1;
inline constexpr std::uint32_t kHelloControl = 2;

// Largest buffer either side accepts in one request; larger lengths are a
// protocol error and end the connection.
inline constexpr std::uint32_t kMaxBufferLength = 64u * 1024u * 1024u;

inline constexpr std::size_t kHelloSize = 12;
inline constexpr std::size_t kHelloReplySize = 8;
inline constexpr std::size_t kRequestHeaderSize = 16;
inline constexpr std::size_t kReplyHeaderSize = 20;

struct Hello {
    std::uint32_t kind = kHelloDevice;
    std::uint32_t port = 0;
};

struct RequestHeader {
    std::uint32_t ioctlCode = 0;
    std::uint32_t inLength = 0;
    std::uint32_t outLength = 0;
};

struct ReplyHeader {
    std::uint32_t ok = 0;
    std::uint32_t osError = 0;
    std::uint32_t bytesReturned = 0;
    std::uint32_t outLength = 0;
};

inline std::array<std::uint8_t, kHelloSize> EncodeHello(const Hello& h) {
    std::array<std::uint8_t, kHelloSize> b{};
    StoreLe32(b.data(), 0, kHelloMagic);
    StoreLe32(b.data(), 4, h.kind);
    StoreLe32(b.data(), 8, h.port);
    return b;
}

inline bool DecodeHello(const std::uint8_t* b, Hello& h) {
    if (LoadLe32(b, 0) != kHelloMagic) return false;
    h.kind = LoadLe32(b, 4);
    h.port = LoadLe32(b, 8);
    return true;
}

inline std::array<std::uint8_t, kHelloReplySize> EncodeHelloReply(std::uint32_t osError) {
    std::array<std::uint8_t, kHelloReplySize> b{};
    StoreLe32(b.data(), 0, kHelloReplyMagic);
    StoreLe32(b.data(), 4, osError);
    return b;
}

inline bool DecodeHelloReply(const std::uint8_t* b, std::uint32_t& osError) {
    if (LoadLe32(b, 0) != kHelloReplyMagic) return false;
    osError = LoadLe32(b, 4);
    return true;
}

inline std::array<std::uint8_t, kRequestHeaderSize> EncodeRequest(const RequestHeader& r) {
    std::array<std::uint8_t, kRequestHeaderSize> b{};
    StoreLe32(b.data(), 0, kRequestMagic);
    StoreLe32(b.data(), 4, r.ioctlCode);
    StoreLe32(b.data(), 8, r.inLength);
    StoreLe32(b.data(), 12, r.outLength);
    return b;
}

// False for a wrong magic or lengths beyond kMaxBufferLength.
inline bool DecodeRequest(const std::uint8_t* b, RequestHeader& r) {
    if (LoadLe32(b, 0) != kRequestMagic) return false;
    r.ioctlCode = LoadLe32(b, 4);
    r.inLength = LoadLe32(b, 8);
    r.outLength = LoadLe32(b, 12);
    return r.inLength <= kMaxBufferLength && r.outLength <= kMaxBufferLength;
}

inline std::array<std::uint8_t, kReplyHeaderSize> EncodeReply(const ReplyHeader& r) {
    std::array<std::uint8_t, kReplyHeaderSize> b{};
    StoreLe32(b.data(), 0, kReplyMagic);
    StoreLe32(b.data(), 4, r.ok);
    StoreLe32(b.data(), 8, r.osError);
    StoreLe32(b.data(), 12, r.bytesReturned);
    StoreLe32(b.data(), 16, r.outLength);
    return b;
}

inline bool DecodeReply(const std::uint8_t* b, ReplyHeader& r) {
    if (LoadLe32(b, 0) != kReplyMagic) return false;
    r.ok = LoadLe32(b, 4);
    r.osError = LoadLe32(b, 8);
    r.bytesReturned = LoadLe32(b, 12);
    r.outLength = LoadLe32(b, 16);
    return r.outLength <= kMaxBufferLength;
}

}  // namespace hxm::devwire
