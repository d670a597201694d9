#pragma once

#include <string>
#include <string_view>

namespace iserial {

// Printer replies as people and scripts see them: any byte outside printable
// ASCII shows as \xNN and a backslash as \\, so a reply can neither move the
// terminal's cursor nor make the output invalid UTF-8, and two different
// replies never look alike. Blanks at the end show as \x20, so that a
// serial number that ends in blanks can be told from one that does not, and
// named as shown. Ordinary serial numbers come out unchanged.
std::string printableText(std::string_view reply);

// Text the user gave (a serial number, a path, a model name) as this
// program echoes it: control bytes show as \xNN, so an argument can neither
// move the terminal's cursor nor split a result line. Other bytes stay as
// given: a serial number is typed the way printableText() shows it, and a
// path may well be UTF-8.
std::string argumentText(std::string_view argument);

// A text of this program on one line: line breaks and the blanks around
// them become one blank.
std::string oneLine(std::string_view text);

}  // namespace iserial
