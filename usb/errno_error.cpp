/*
 * Sorts errno values into device errors; any value not listed, 0 included, becomes kIo, so call it
 * only after a failure.
 */
#include "errno_error.h"

#include <cerrno>

namespace iserial {

DeviceError errorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            return DeviceError::kGone;
        case EBUSY:
            return DeviceError::kBusy;
        case EACCES:
        case EPERM:
            return DeviceError::kAccessDenied;
        default:
            return DeviceError::kIo;
    }
}

}  // namespace iserial
