#pragma once

#include "model_profile.h"

// The profiles of the models this project knows. Each is defined in a
// library of its own (iserial_profile_<model>), generated from
// res/models/<model>/ with the USB IDs the build was configured with.
namespace iserial::profiles {

const ModelProfile& qmVt840();
const ModelProfile& vtKb7();

}  // namespace iserial::profiles
