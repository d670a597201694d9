/*
 * Reads a hardware ID from left to right, each step cutting what it recognised off the front of a
 * view, so the order of the checks is the order of the text. The first mismatch ends the parse
 * with no IDs.
 */
#include "hardware_id.h"

#include <cstddef>

#include "ascii_text.h"

namespace iserial {
namespace {

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

// Takes "<name>hhhh" from the front of `text`: exactly four hex digits, so
// that "PID_00012" is not read as 0x0001.
std::optional<std::uint16_t> takeField(std::string_view& text, std::string_view name) {
    constexpr std::size_t kDigits = 4;
    if (!startsWithIgnoringAsciiCase(text, name) || text.size() < name.size() + kDigits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < kDigits; ++i) {
        const std::optional<unsigned> digit = hexDigit(text[name.size() + i]);
        if (!digit) return std::nullopt;
        // "1209" grows as 0x1, 0x12, 0x120, 0x1209; four digits reach at most 0xFFFF, so the cast
        // below loses nothing.
        value = value * 16 + *digit;
    }
    // Reached only on success: a failed field leaves `text` untouched.
    text.remove_prefix(name.size() + kDigits);
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<UsbIds> parseUsbHardwareId(std::string_view hardwareId) {
    std::string_view rest = hardwareId;
    if (!startsWithIgnoringAsciiCase(rest, "USB\\")) return std::nullopt;
    rest.remove_prefix(4);
    const std::optional<std::uint16_t> vendor = takeField(rest, "VID_");
    if (!vendor || !startsWithIgnoringAsciiCase(rest, "&")) return std::nullopt;
    rest.remove_prefix(1);
    const std::optional<std::uint16_t> product = takeField(rest, "PID_");
    if (!product) return std::nullopt;
    // A fifth digit is caught here: "PID_00012" leaves "2", which is neither the end nor a
    // separator.
    if (!rest.empty() && rest.front() != '&') return std::nullopt;
    return UsbIds{*vendor, *product};
}

}  // namespace iserial
