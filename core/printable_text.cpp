#include "printable_text.h"

namespace iserial {

std::string printableText(std::string_view reply) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(reply.size());
    const std::size_t trailingBlanks = reply.size() - (reply.find_last_not_of(' ') + 1);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F && i < reply.size() - trailingBlanks) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text;
}

std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == ' ') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace iserial
