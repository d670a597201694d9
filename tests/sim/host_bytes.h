#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a host puts on the wire, written out here rather than taken from the
// protocol layer so that these tests do not lean on the code they stand in for.
namespace host_bytes {

using Bytes = std::vector<unsigned char>;

inline Bytes frameBytes(std::string_view command, std::string_view argument = {},
                        std::string_view length = {}) {
    Bytes frame(32, ' ');
    frame[0] = 0x1B;
    frame[1] = 'P';
    for (std::size_t i = 0; i < command.size(); ++i)
        frame[2 + i] = static_cast<unsigned char>(command[i]);
    for (std::size_t i = 0; i < argument.size(); ++i)
        frame[8 + i] = static_cast<unsigned char>(argument[i]);
    for (std::size_t i = 0; i < length.size(); ++i)
        frame[24 + i] = static_cast<unsigned char>(length[i]);
    return frame;
}

// The 32-byte block of a setting write: the payload, then zeros.
inline Bytes blockBytes(std::string_view payload) {
    Bytes block(32, 0);
    for (std::size_t i = 0; i < payload.size(); ++i)
        block[i] = static_cast<unsigned char>(payload[i]);
    return block;
}

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace host_bytes
