// What the adapter commands of hxcli share: an adapter opened for one command,
// failure messages, and the texts of addresses, MACs and model codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "hxm/hxm.h"
#include "hxm/hxm_config.h"

namespace hxcli {

// A fixed-size text field of a record, up to its first NUL.
inline std::string Field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }
#define HXCLI_TEXT_OF(record, field) ::hxcli::Field((record).field, sizeof (record).field)

std::string MacText(const HX_UINT8* mac);
std::string AddressText(const ISCSIIPADDR& address);
// An IPv4 or IPv6 address in its usual text form; false when it is neither.
bool ParseAddress(const std::string& text, ISCSIIPADDR& address);
std::string ModelCodeText(HX_UINT32 code);
// A number in C notation (decimal, 0x hex, 0 octal) that fits 32 bits.
bool ParseNumber(const std::string& word, std::uint32_t& value);

// An option NAME taking a number in C notation into `into`; other text is a
// usage error.
void AddNumber(CLI::App* cmd, const char* name, std::optional<std::uint32_t>& into, const char* help);

// Prints "hxcli: WHAT: status text (code)" and returns the failure exit code.
int Failed(const std::string& what, HX_UINT32 status);

// Why an adapter was refused at open, and what to do about it, when hxcli can
// tell; empty otherwise.
std::string RefusalAdvice(std::uint32_t instance, HX_UINT32 status);

// An opened adapter, closed at the end.
class Adapter {
public:
    explicit Adapter(std::uint32_t instance);
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    HX_UINT32 status() const { return status_; }
    HX_UINT32 handle() const { return handle_; }
    std::uint32_t instance() const { return instance_; }
    // The open failure, with advice when the adapter was refused.
    int Fail() const;

private:
    std::uint32_t instance_;
    HX_UINT32 handle_ = 0;
    HX_UINT32 status_ = 0;
};

}  // namespace hxcli
