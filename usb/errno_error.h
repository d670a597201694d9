#pragma once

#include "result.h"

namespace iserial {

// What a failed system call on a printer's node means for the exchange:
// the errno values of open(2), read(2), write(2) and poll(2) on a usblp or
// usbfs node, as the kernel reports an unplug, a second opener or a
// permission the user lacks.
DeviceError errorFromErrno(int error);

}  // namespace iserial
