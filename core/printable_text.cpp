/*
 * Turns text into a form fit for a terminal or a single line, byte by byte and without shared
 * state. Two of the functions escape bytes through one helper that writes two upper-case hex
 * digits; the third only folds blanks and line breaks.
 */
#include "printable_text.h"

namespace iserial {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& text, unsigned char byte) {
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
}

}  // namespace

std::string printableText(std::string_view reply) {
    std::string text;
    text.reserve(reply.size());
    // For "AB" with two blanks after it this is 4 - (1 + 1) = 2. In an empty or all-blank reply
    // npos + 1 wraps to 0, so every blank counts as trailing.
    const std::size_t trailingBlanks = reply.size() - (reply.find_last_not_of(' ') + 1);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F && i < reply.size() - trailingBlanks) {
            text += c;
        } else {
            appendEscaped(text, byte);
        }
    }
    return text;
}

std::string argumentText(std::string_view argument) {
    std::string text;
    text.reserve(argument.size());
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const auto byte = static_cast<unsigned char>(argument[i]);
        // U+0080 to U+009F in UTF-8: a terminal may take them for controls
        // (U+009B starts an escape sequence as ESC [ does).
        const bool c1 = byte == 0xC2 && i + 1 < argument.size() &&
                        (static_cast<unsigned char>(argument[i + 1]) & 0xE0) == 0x80;
        if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(text, byte);
        } else if (c1) {
            appendEscaped(text, byte);
            // Takes the second byte along, so the loop does not copy it raw.
            appendEscaped(text, static_cast<unsigned char>(argument[++i]));
        } else {
            text += argument[i];
        }
    }
    return text;
}

std::string oneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == ' ') {
            // Drops leading blanks and keeps one of a run; a trailing one is left for the loop
            // below.
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace iserial
