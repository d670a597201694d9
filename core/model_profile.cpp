/*
 * Reads firmware versions and mode replies as plain text, for the rules that decide whether a
 * printer may be switched. modelCodeOf() cuts the code out of a reply, and modelCodeAllowsSwitch()
 * checks such a code against the profile.
 */
#include "model_profile.h"

#include <string>

#include "ascii_text.h"

namespace iserial {
namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int firmwareVersionNumber(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return 0;
    // The blank is one of the six characters: "V 12.345" gives " 12.34", without its dot " 1234",
    // and so 1234.
    std::string digits(text.substr(blank, 6));
    std::erase(digits, '.');

    std::size_t i = 0;
    while (i < digits.size() && isCSpace(digits[i])) ++i;
    int sign = 1;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) {
        if (digits[i] == '-') sign = -1;
        ++i;
    }
    int number = 0;  // at most five digits: no overflow
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        number = number * 10 + (digits[i] - '0');
    }
    return sign * number;
}

bool isModelCodeModeReply(std::string_view reply, const ModelProfile& profile) {
    const std::string_view prefix = profile.modelCodeModePrefix;
    // A reply shorter than the prefix cannot match it; no prefix, no
    // model-code printers.
    return !prefix.empty() && equalsIgnoringAsciiCase(reply.substr(0, prefix.size()), prefix);
}

std::string_view modelCodeOf(std::string_view reply) {
    // substr() throws when its start lies past the end, hence the size check. The result points
    // into `reply` and must not outlive its text.
    return reply.size() > 4 ? reply.substr(4, 1) : std::string_view();
}

bool modelCodeAllowsSwitch(std::string_view code, const ModelProfile& profile) {
    // Also turns down the empty code that modelCodeOf() gives for a short reply.
    if (code.size() != 1) return false;
    for (std::size_t i = 0; i < profile.switchableModelCodes.size(); ++i) {
        if (equalsIgnoringAsciiCase(code, profile.switchableModelCodes.substr(i, 1))) return true;
    }
    return false;
}

}  // namespace iserial
