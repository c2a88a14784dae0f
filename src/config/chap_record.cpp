/*
 * Converts CHAP entries between the caller's 360 bytes and the firmware's 364, and tells from the
 * cookie word whether an entry is in use. On a write, CheckChapEntry comes first and the
 * conversion then sets the cookie; on a read, the entry is copied out without it. No state is kept
 * between calls, and the buffers belong to the callers.
 */
#include "config/chap_record.h"

#include <cstring>

#include "ground/le.h"
#include "ground/trace.h"

namespace hxm {

HX_UINT16 ChapCookie(const std::uint8_t* fwEntry) { return LoadLe16(fwEntry, kChapCookieOffset); }

bool ChapInUse(const std::uint8_t* fwEntry) { return ChapCookie(fwEntry) == CHAP_VALID_COOKIE; }

std::size_t ChapNameLength(const CHAP_ENTRY& entry) {
    const void* end = std::memchr(entry.Name, 0, sizeof entry.Name);
    return end == nullptr ? sizeof entry.Name : static_cast<std::size_t>(static_cast<const HX_UINT8*>(end) - entry.Name);
}

void vnutil_hxmToIntCHAPConversion(const CHAP_ENTRY& entry, std::uint8_t* fwEntry, bool firstPositionRule) {
    // Covers the first 360 bytes; with the cookie stored below, just Reserved168 keeps what the
    // buffer held before.
    std::memcpy(fwEntry, &entry, sizeof entry);
    const bool named = entry.Name[0] != 0;
    const bool keptForSecret = firstPositionRule && entry.Secret[0] != 0;
    StoreLe16(fwEntry, kChapCookieOffset, named || keptForSecret ? CHAP_VALID_COOKIE : CHAP_EMPTY_MARK);
}

void ChapFromFirmware(const std::uint8_t* fwEntry, CHAP_ENTRY* entry) { std::memcpy(entry, fwEntry, sizeof *entry); }

ChapNameText ChapName(const std::uint8_t* fwEntry) {
    ChapNameText name{};
    std::memcpy(name.text, fwEntry + offsetof(CHAP_ENTRY, Name), HX_CHAP_NAME_SIZE);
    name.text[HX_CHAP_NAME_SIZE] = '\0';
    return name;
}

HX_UINT32 CheckChapEntry(HX_UINT32 handle, const char* operation, const CHAP_ENTRY& entry) {
    // A name is bounded by its 256-byte field (a name that fills it needs no
    // terminator), so only the secret length can be out of range.
    if (entry.SecretLength > HX_CHAP_SECRET_SIZE) {
        HXTRACE(handle, HX_TRACE_WARNING, "%s: Invalid CHAPSECRET len! %x\n", operation,
                static_cast<unsigned>(entry.SecretLength));
        return HX_STATUS_INVALID_PARAMETER;
    }
    return 0;
}

void WipeSecrets(void* data, std::size_t length) {
    if (data == nullptr) return;
    // The volatile access keeps these stores: the memory is usually freed or leaves scope next,
    // and plain writes could be dropped as having no effect.
    volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
}

}  // namespace hxm
