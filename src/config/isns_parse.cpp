/*
 * Turns one big-endian iSNS query response into flat ISNS_TARGET records, one per portal, and
 * judges whether an IPv4 server address suits a port. The parser checks the header and the error
 * word, skips the key attributes up to the delimiter, then walks the operating attributes with
 * NextAttribute and gathers them in a heap Node. Records reach the caller's array only after that
 * walk has ended, so a message refused half way leaves both the array and the count as they were.
 * The address check is independent of the parser.
 */
#include "config/isns_parse.h"

#include <cstring>
#include <memory>

#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {

static_assert(sizeof(ISNS_DISCOVERY_CONFIG) == 288);
static_assert(offsetof(ISNS_DISCOVERY_CONFIG, Name) == 4);
static_assert(offsetof(ISNS_DISCOVERY_CONFIG, ServerAddress) == 260);
static_assert(offsetof(ISNS_DISCOVERY_CONFIG, ServerPort) == 280);
static_assert(offsetof(ISNS_DISCOVERY_CONFIG, Selector) == 282);
static_assert(offsetof(ISNS_DISCOVERY_CONFIG, Byte283) == 283);
static_assert(sizeof(ISNS_PORTAL) == 28);
static_assert(offsetof(ISNS_PORTAL, Port) == 20);
static_assert(offsetof(ISNS_PORTAL, PortalGroup) == 24);
// The offsets add up as 4 + 4 * 28 = 116, room for four portals, then 4 bytes of Index, 256 of
// Name and 32 of Alias. The last two equal kMaxName + 1 and kMaxAlias + 1, which the whole-array
// copies into the record rely on.
static_assert(sizeof(ISNS_TARGET) == 408);
static_assert(offsetof(ISNS_TARGET, Portals) == 4);
static_assert(offsetof(ISNS_TARGET, Index) == 116);
static_assert(offsetof(ISNS_TARGET, Name) == 120);
static_assert(offsetof(ISNS_TARGET, Alias) == 376);

namespace {

constexpr std::size_t kTlvHeader = 8;
constexpr std::size_t kAddressSize = 16;
constexpr std::size_t kWordSize = 4;
constexpr std::size_t kMaxName = 255;   // characters of a name taken
constexpr std::size_t kMaxAlias = 31;   // characters of an alias taken
// Lies above the low 16 bits, so a portal with group tag 0 (0x10000) differs from one without a
// group (0).
constexpr HX_UINT32 kPortalGroupPresent = 0x10000;

// An IPv4 address fills only the first four bytes. The zeroed rest lets SamePortal compare all 16
// bytes whatever the type.
struct Portal {
    std::uint8_t address[kAddressSize] = {};
    HX_UINT16 type = 0;
    HX_UINT16 port = 0;
    HX_UINT32 group = 0;
};

// Scratch for one message. Each text array is one byte longer than the longest text taken, so the
// zeroed last byte keeps it terminated.
struct Node {
    Portal portals[kIsnsMaxPortalsPerMessage];
    std::size_t portalCount = 0;
    char name[kMaxName + 1] = {};
    bool named = false;
    char alias[kMaxAlias + 1] = {};
    HX_UINT32 index = 0;
};

// One attribute: its tag, its value and the value's length.
struct Attribute {
    HX_UINT32 tag = 0;
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;
};

// Reads the attribute at *at in [0, end); false when it does not fit.
bool NextAttribute(const std::uint8_t* payload, std::size_t end, std::size_t* at, Attribute* out) {
    // Testing *at > end first keeps the unsigned subtraction from wrapping. With end = 20 and *at
    // = 12 exactly 8 bytes remain, enough for an attribute with an empty value.
    if (*at > end || end - *at < kTlvHeader) return false;
    out->tag = LoadBe32(payload, *at);
    const std::uint32_t length = LoadBe32(payload, *at + 4);
    // Subtracting avoids the sum *at + 8 + length, which could wrap in 32 bits. *at has not moved
    // yet, so a failed call leaves it on the attribute that did not fit.
    if (length > end - *at - kTlvHeader) return false;
    out->value = payload + *at + kTlvHeader;
    out->length = length;
    *at += kTlvHeader + length;
    return true;
}

// The length a tag's value must have, or 0 when it may vary.
std::size_t FixedLength(HX_UINT32 tag) {
    // The parser checks this length before it calls LoadBe32 on a value, so a new four-byte tag
    // must be listed here or it would be read unchecked.
    switch (tag) {
        case kIsnsTagPortalAddress:
        case kIsnsTagPgAddress: return kAddressSize;
        case kIsnsTagEntityProtocol:
        case kIsnsTagPortalPort:
        case kIsnsTagNodeType:
        case kIsnsTagPgPort:
        case kIsnsTagPgTag:
        case kIsnsTagIndex: return kWordSize;
        default: return 0;
    }
}

// An IPv4 address in a 16-byte value: the mapped form ::ffff:a.b.c.d, or the
// older compatible form ::a.b.c.d that servers still send (not :: or ::1).
bool IsIpv4(const std::uint8_t* a) {
    static constexpr std::uint8_t kZero[12] = {};
    if (std::memcmp(a, kZero, 10) != 0) return false;
    if (a[10] == 0xFF && a[11] == 0xFF) return true;
    return a[10] == 0 && a[11] == 0 && a[12] != 0;
}

// The group takes no part, so an address and port listed once plainly and once in a portal group
// count as one portal.
bool SamePortal(const Portal& a, const Portal& b) {
    return a.type == b.type && a.port == b.port && std::memcmp(a.address, b.address, kAddressSize) == 0;
}

}  // namespace

// *count is input as well as output: it names the next free slot, so several messages can be
// gathered into one array by passing the same count again.
HX_UINT32 vnutil_parseiSNSBuffer(HX_UINT32 device, const std::uint8_t* message, std::size_t size,
                                 ISNS_TARGET* targets, HX_UINT32 capacity, HX_UINT32* count) {
    // A null array is accepted with capacity 0; portals are then counted but not stored.
    if (message == nullptr || count == nullptr || (targets == nullptr && capacity != 0)) return kIsnsParseFailed;
    // The size test must come first, since the length at bytes 4 and 5 may be read only when the
    // header is there. Bytes after the stated payload are ignored: size 100 with length 60 parses
    // bytes 12 to 71.
    if (size < kIsnsHeaderSize || LoadBe16(message, 4) > size - kIsnsHeaderSize) {
        HXTRACE(device, HX_TRACE_ERROR, "vnutil_parseiSNSBuffer: invalid buffer size in pdu\n");
        return kIsnsParseFailed;
    }
    const std::size_t end = LoadBe16(message, 4);
    const std::uint8_t* payload = message + kIsnsHeaderSize;
    const HX_UINT16 function = LoadBe16(message, 2);
    if (function != kIsnsDevAttrQryRsp) {
        HXTRACE(device, HX_TRACE_ERROR, "Invalid Function ID %04x in iSNS response\n", function);
        return kIsnsParseFailed;
    }
    if (end < kWordSize) return kIsnsParseFailed;
    if (const HX_UINT32 error = LoadBe32(payload, 0); error != 0) {
        HXTRACE(device, HX_TRACE_ERROR, "iSNS Query failed.  error_code %x.\n", error);
        return kIsnsParseFailed;
    }

    // Key attributes up to the delimiter.
    std::size_t at = kWordSize;
    Attribute a;
    bool delimited = false;
    while (NextAttribute(payload, end, &at, &a)) {
        if (a.tag == kIsnsTagDelimiter) {
            delimited = true;
            break;
        }
    }
    if (!delimited) return kIsnsParseFailed;

    // Operating attributes, into scratch space.
    auto node = std::make_unique<Node>();
    // The portal that a following port or group tag applies to; it points into the node's fixed
    // array.
    Portal* current = nullptr;
    // A full array reports too small from the start, even if this message adds no portal.
    HX_UINT32 status = *count >= capacity ? HX_STATUS_BUFFER_TOO_SMALL : 0;
    bool stop = false;
    while (!stop && at < end) {
        // A trailing fragment of fewer than 8 bytes also ends here and refuses the whole message.
        if (!NextAttribute(payload, end, &at, &a)) {
            HXTRACE(device, HX_TRACE_ERROR, "vnutil_parseiSNSBuffer: attribute beyond the message\n");
            return kIsnsParseFailed;
        }
        const std::size_t fixed = FixedLength(a.tag);
        if (fixed != 0 && a.length != fixed) {
            HXTRACE(device, HX_TRACE_ERROR, "vnutil_parseiSNSBuffer: tag %u with length %u\n", a.tag,
                    static_cast<unsigned>(a.length));
            return kIsnsParseFailed;
        }
        switch (a.tag) {
            case kIsnsTagEntityProtocol:
                if (LoadBe32(a.value, 0) != kIsnsProtocolIscsi)
                    HXTRACE(device, HX_TRACE_WARNING, "Entity does not support iSCSI protocol\n");
                break;
            case kIsnsTagPortalAddress:
            case kIsnsTagPgAddress: {
                if (node->portalCount == kIsnsMaxPortalsPerMessage) {
                    HXTRACE(device, HX_TRACE_ERROR, "vnutil_parseiSNSBuffer: more than %u portals\n",
                            static_cast<unsigned>(kIsnsMaxPortalsPerMessage));
                    return kIsnsParseFailed;
                }
                current = &node->portals[node->portalCount++];
                if (IsIpv4(a.value)) {
                    std::memcpy(current->address, a.value + 12, 4);
                    current->type = HX_IPADDR_TYPE_IPV4;
                } else {
                    std::memcpy(current->address, a.value, kAddressSize);
                    current->type = HX_IPADDR_TYPE_IPV6;
                }
                break;
            }
            // Only the low 16 bits are kept as the port: 0x00000CBC gives 3260.
            case kIsnsTagPortalPort:
            case kIsnsTagPgPort:
                // A port that comes before any address belongs to no portal.
                if (current != nullptr) current->port = static_cast<HX_UINT16>(LoadBe32(a.value, 0) & 0xFFFF);
                break;
            case kIsnsTagIscsiName: {
                const std::size_t n = strnlen(reinterpret_cast<const char*>(a.value), a.length);
                if (n > kMaxName) {
                    // The break leaves only the switch; stop ends the attribute loop. The message
                    // then fails below unless an earlier name was accepted.
                    stop = true;
                    break;
                }
                std::memset(node->name, 0, sizeof node->name);
                std::memcpy(node->name, a.value, n);
                node->named = true;
                break;
            }
            case kIsnsTagNodeType:
                // A bit map: a target that is also an initiator or control
                // node is still a target.
                if ((LoadBe32(a.value, 0) & kIsnsNodeTarget) == 0) {
                    HXTRACE(device, HX_TRACE_WARNING, "Node type is not Target\n");
                    // Nothing has been stored yet, so a node that is no target adds no record and
                    // is not treated as a failure.
                    return status;
                }
                break;
            case kIsnsTagAlias: {
                const std::size_t n = strnlen(reinterpret_cast<const char*>(a.value), a.length);
                // A longer alias is passed over and the walk goes on, unlike a name that is too
                // long.
                if (n <= kMaxAlias) {
                    std::memset(node->alias, 0, sizeof node->alias);
                    std::memcpy(node->alias, a.value, n);
                }
                break;
            }
            case kIsnsTagPgTag:
                if (current != nullptr) current->group = LoadBe32(a.value, 0) | kPortalGroupPresent;
                break;
            case kIsnsTagIndex: node->index = LoadBe32(a.value, 0); break;
            default: break;
        }
    }
    if (!node->named) return kIsnsParseFailed;

    for (std::size_t i = 0; i < node->portalCount; ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < node->portalCount && !later; ++j)
            later = SamePortal(node->portals[i], node->portals[j]);
        if (later) continue;
        // Counting goes on past the capacity, so the caller learns how many slots are needed:
        // capacity 2, count 1 and three new portals store one record and leave count 4.
        const HX_UINT32 slot = (*count)++;
        if (slot >= capacity) {
            status = HX_STATUS_BUFFER_TOO_SMALL;
            continue;
        }
        ISNS_TARGET record;
        std::memset(&record, 0, sizeof record);
        record.PortalCount = 1;
        const Portal& p = node->portals[i];
        std::memcpy(record.Portals[0].Address.IPAddress, p.address, kAddressSize);
        record.Portals[0].Address.Type = p.type;
        record.Portals[0].Port = p.port;
        record.Portals[0].PortalGroup = p.group;
        record.Index = node->index;
        std::memcpy(record.Name, node->name, sizeof node->name);
        std::memcpy(record.Alias, node->alias, sizeof node->alias);
        std::memcpy(&targets[slot], &record, sizeof record);
    }
    return status;
}

bool IsnsServerAddressUsable(const std::uint8_t* port, const std::uint8_t* mask, const std::uint8_t* server,
                             bool subnetCheck) {
    const HX_UINT32 a = LoadBe32(port, 0);
    const HX_UINT32 m = LoadBe32(mask, 0);
    const HX_UINT32 s = LoadBe32(server, 0);
    // A byte of 255 is fine inside an address (10.1.255.7 on a /16); only the
    // limited broadcast address is no host anywhere.
    if (s == 0 || s == 0xFFFFFFFFu) return false;
    if (!subnetCheck) return true;
    const HX_UINT32 h = ~m;
    if ((s ^ a) > h) return false;   // another subnet
    if ((s & h) == 0) return false;  // the network address
    if ((s & h) >= h) return false;  // the broadcast address
    return true;
}

}  // namespace hxm
