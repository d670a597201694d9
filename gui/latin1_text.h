#pragma once

#include <QString>
#include <string_view>

namespace iserial {

// The core's texts and the printers' replies are bytes, one character each,
// whatever their encoding: each byte is shown as its Latin-1 character, so
// no reply can fail to convert or lose a byte.
inline QString latin1Text(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace iserial
