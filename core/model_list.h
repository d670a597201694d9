#pragma once

#include <string_view>
#include <vector>

#include "model_profile.h"

// Every model this project knows, as one list generated from the build's
// ISERIAL_MODELS (library iserial_models): what serves both models (the
// command line, the simulator, the tests) takes its models from here.
namespace iserial {

// In the order of ISERIAL_MODELS.
const std::vector<const ModelProfile*>& allModels();

// The model whose key ("qm-vt840") is `key`, exactly; null when none is.
const ModelProfile* modelWithKey(std::string_view key);

}  // namespace iserial
