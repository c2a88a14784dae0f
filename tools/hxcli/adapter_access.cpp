// Opening adapters for hxcli commands, failure messages and common texts.
#include "hxcli/adapter_access.h"


#include <cstdio>
#include <iostream>

#include "hxcli/context.h"
#include "hxcli/inet_headers.h"
#include "hxcli/output.h"
#include "hxm/hxm_model.h"
#include "hxm/hxm_open.h"

namespace hxcli {

// Needs six readable bytes at mac. The text is six digit pairs and five colons, 17 characters, so
// 18 with the NUL.
std::string MacText(const HX_UINT8* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string AddressText(const ISCSIIPADDR& address) {
    char text[INET6_ADDRSTRLEN] = {};
    // A Type other than IPv6 is read as IPv4, which uses the first four bytes.
    const int family = address.Type == HX_IPADDR_TYPE_IPV6 ? AF_INET6 : AF_INET;
    if (inet_ntop(family, address.IPAddress, text, sizeof text) == nullptr) return "?";
    return text;
}

bool ParseAddress(const std::string& text, ISCSIIPADDR& address) {
    // Cleared first because an IPv4 address fills just the first four bytes. On failure Type keeps
    // its old value.
    std::memset(address.IPAddress, 0, sizeof address.IPAddress);
    if (inet_pton(AF_INET, text.c_str(), address.IPAddress) == 1) {
        address.Type = HX_IPADDR_TYPE_IPV4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.IPAddress) == 1) {
        address.Type = HX_IPADDR_TYPE_IPV6;
        return true;
    }
    return false;
}

std::string ModelCodeText(HX_UINT32 code) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", code);
    return text;
}

bool ParseNumber(const std::string& word, std::uint32_t& value) {
    try {
        std::size_t used = 0;
        const unsigned long long parsed = std::stoull(word, &used, 0);
        // Base 0 reads "0x10" as 16 and "010" as 8. "12ab" stops after 2 of 4 characters and is
        // refused, and a leading minus is refused because stoull would wrap it to a large number.
        // value is written only on success.
        if (used != word.size() || parsed > 0xFFFFFFFFull || word.empty() || word[0] == '-') return false;
        value = static_cast<std::uint32_t>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The callback keeps a reference to into and the name pointer, so both have to live until parsing
// ends. Without the option, into stays empty.
void AddNumber(CLI::App* cmd, const char* name, std::optional<std::uint32_t>& into, const char* help) {
    cmd->add_option_function<std::string>(
           name,
           [&into, name](const std::string& text) {
               std::uint32_t v = 0;
               if (!ParseNumber(text, v)) throw CLI::ValidationError(name, "not a number");
               into = v;
           },
           help)
        ->type_name("N");
}

int Failed(const std::string& what, HX_UINT32 status) {
    const char* text = HXGetErrorStringiSCSI(status);
    std::cerr << "hxcli: " << what << ": " << (text != nullptr ? text : "unknown status") << " (" << Hex(status)
              << ")\n";
    return kExitFailed;
}

std::string RefusalAdvice(std::uint32_t instance, HX_UINT32 status) {
    if (status != HX_STATUS_VERSION_MISMATCH) return "";
    // A refused port is either a board the library supports only when asked
    // to (the 0x6D42 boards, behind featureMask2 bit 0x01) or one it does not
    // support at all. Opening it once with that bit set tells which.
    HX_API_FEATURES saved{};
    // With the bit already set the trial would tell nothing new, so there is no advice.
    if (HXIGetAPIFeatures(&saved) != 0 || (saved.featureMask2 & 0x01u) != 0) return "";
    HX_API_FEATURES trial = saved;
    trial.featureMask2 |= 0x01u;
    HXISetAPIFeatures(&trial);
    HX_UINT32 handle = 0;
    HX_UINT32 model = 0;
    const bool opened = HXOpenDeviceiSCSI(instance, &handle) == 0;
    if (opened) {
        HXGetHBAModel(handle, &model);
        HXCloseDeviceiSCSI(handle);
    }
    // Put back whether or not the trial open worked, so later opens use the features the caller
    // had.
    HXISetAPIFeatures(&saved);
    if (!opened || model != 0x6D42) return "";
    char advice[200];
    std::snprintf(advice, sizeof advice,
                  "a 0x6D42 board opens only with API feature bit 0x01 of featureMask2; "
                  "run hxcli with --api-features 0x%X,0x%X",
                  saved.FeatureMask1, saved.featureMask2 | 0x01u);
    return advice;
}

// A failed open does not throw; callers check status() before they use handle().
Adapter::Adapter(std::uint32_t instance) : instance_(instance) { status_ = HXOpenDeviceiSCSI(instance, &handle_); }

Adapter::~Adapter() {
    if (status_ == 0) HXCloseDeviceiSCSI(handle_);
}

// For use when status() is non-zero. RefusalAdvice may try to open the same instance again.
int Adapter::Fail() const {
    const int rc = Failed("cannot open adapter " + std::to_string(instance_), status_);
    const std::string advice = RefusalAdvice(instance_, status_);
    if (!advice.empty()) std::cerr << "hxcli: " << advice << '\n';
    return rc;
}

}  // namespace hxcli
