// The driver version number of the driver's version text ("5.01.03.12" gives
// 50103).
#include <cstddef>

#include "firmware/mailbox.h"
#include "ground/trace.h"

namespace hxm {
namespace {

constexpr std::size_t kMaxVersionText = 31;
constexpr unsigned kVersionFields = 3;
// A field's value saturates here: the text comes from the driver, and the
// number must not wrap.
constexpr HX_UINT32 kMaxFieldValue = 99999;

bool IsSeparator(char c) { return c == ' ' || c == '.' || c == '\n' || c == '\t'; }

}  // namespace

HX_UINT32 vnutil_GetDriverVersion(const char* text) {
    HXTRACE_ND(HX_TRACE_INFO, "Enter: vnutil_GetDriverVersion\n");
    HX_UINT32 fields[kVersionFields] = {};
    if (text != nullptr) {
        // At most 31 characters; fields separated by runs of blank, dot, line
        // feed and tab; each field's leading decimal digits are its value.
        std::size_t length = 0;
        while (length < kMaxVersionText && text[length] != '\0') ++length;
        unsigned field = 0;
        std::size_t i = 0;
        while (field < kVersionFields && i < length) {
            while (i < length && IsSeparator(text[i])) ++i;
            if (i == length) break;
            HX_UINT32 value = 0;
            while (i < length && text[i] >= '0' && text[i] <= '9') {
                value = value * 10 + static_cast<HX_UINT32>(text[i] - '0');
                if (value > kMaxFieldValue) value = kMaxFieldValue;
                ++i;
            }
            while (i < length && !IsSeparator(text[i])) ++i;
            fields[field++] = value;
        }
    }
    const HX_UINT32 revision = fields[0] * 10000 + fields[1] * 100 + fields[2];
    HXTRACE_ND(HX_TRACE_INFO, "Exit: vnutil_GetDriverVersion, ret(revNum)=0x%x\n", revision);
    return revision;
}

}  // namespace hxm
