/*
 * Maps each DeviceError to fixed words for people. The views point at string literals, so they
 * stay valid for the whole run.
 */
#include "result.h"

namespace iserial {

std::string_view describe(DeviceError error) {
    switch (error) {
        case DeviceError::kGone:
            return "gone";
        case DeviceError::kBusy:
            return "busy (another program is using it)";
        case DeviceError::kAccessDenied:
            return "permission denied";
        case DeviceError::kTimeout:
            return "no answer in time";
        case DeviceError::kIo:
            return "input/output error";
        case DeviceError::kBadReply:
            return "reply not understood";
        case DeviceError::kReplyTooLong:
            return "reply too long (over 32 bytes: a serial number of 32 characters or more?)";
        case DeviceError::kNotOnePrinter:
            return "answers not all from one printer";
    }
    // Reached only by a value outside the enumerators; having no default lets compilers warn about
    // an unhandled one.
    return "unknown error";
}

}  // namespace iserial
