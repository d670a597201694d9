#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace iserial {

// The device layer keeps paths as UTF-8 text on every system; the Windows
// API takes and gives UTF-16.

// Nothing for text that is not valid UTF-8: no file has such a name.
std::optional<std::wstring> toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

}  // namespace iserial
