/*
 * Lays command words into a space-filled frame at fixed offsets and cuts the text out of a reply
 * body.
 */
#include "command_frame.h"

#include <algorithm>

namespace iserial::command_frame {
namespace {

constexpr std::size_t kCommandOffset = 2;
constexpr std::size_t kCommandBytes = 6;
constexpr std::size_t kArgumentOffset = 8;
constexpr std::size_t kArgumentBytes = 16;
constexpr std::size_t kLengthOffset = 24;
constexpr std::size_t kLengthBytes = 8;

void put(Frame& frame, std::size_t offset, std::size_t width, std::string_view word) {
    // A short word leaves the padding in place: "INFO" takes bytes 2 to 5, and 6 and 7 stay blank.
    // A long one cannot spill into the next field.
    const std::size_t n = std::min(width, word.size());
    std::copy_n(word.begin(), n, frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

Frame build(std::string_view command, std::string_view argument, std::string_view dataLength) {
    Frame frame;
    frame.fill(0x20);
    frame[0] = 0x1B;
    frame[1] = 0x50;
    put(frame, kCommandOffset, kCommandBytes, command);
    put(frame, kArgumentOffset, kArgumentBytes, argument);
    put(frame, kLengthOffset, kLengthBytes, dataLength);
    return frame;
}

std::string replyText(const Body& body) {
    // Without a terminator this is body.end(), and the text is all 32 bytes.
    const auto end = std::find_if(body.begin(), body.end(),
                                  [](unsigned char c) { return c == 0x0D || c == 0x00; });
    return std::string(body.begin(), end);
}

}  // namespace iserial::command_frame
