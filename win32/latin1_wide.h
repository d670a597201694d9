#pragma once

#include <string>
#include <string_view>

namespace iserial {

// The core's texts and the printers' replies are bytes, one character each:
// each byte is shown as its Latin-1 character, which is the UTF-16 unit of
// the same value, so no reply can fail to convert or lose a byte.
inline std::wstring latin1Wide(std::string_view bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (const char byte : bytes)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}

}  // namespace iserial
