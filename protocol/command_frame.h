#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The printer's command language: a 32-byte frame (ESC 'P', a 6-byte command
// word, a 16-byte argument word, an 8-digit data length, all space padded),
// replies of an 8-byte header and a 32-byte body, and 32-byte data blocks.
namespace iserial::command_frame {

inline constexpr std::size_t kFrameBytes = 32;
inline constexpr std::size_t kReplyHeaderBytes = 8;
inline constexpr std::size_t kReplyBodyBytes = 32;
inline constexpr std::size_t kDataBlockBytes = 32;

using Frame = std::array<unsigned char, kFrameBytes>;
using Body = std::array<unsigned char, kReplyBodyBytes>;
using DataBlock = std::array<unsigned char, kDataBlockBytes>;

// Words longer than their field are cut to it; no command of ours needs that.
Frame build(std::string_view command, std::string_view argument = {},
            std::string_view dataLength = {});

// The text before the first CR or NUL of the body, one char per byte.
std::string replyText(const Body& body);

}  // namespace iserial::command_frame
