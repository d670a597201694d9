#pragma once

#include <string_view>

namespace iserial {

// Whether `a` comes before `b` when runs of digits compare as numbers:
// "/dev/usb/lp2" before "/dev/usb/lp10", "usb:1-2" before "usb:1-10".
// Other characters compare as bytes. A total order: texts that differ only
// in leading zeros fall back to their bytes.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace iserial
