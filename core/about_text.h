#pragma once

#include <string>

#include "model_profile.h"

namespace iserial {

// What the About box says for a model, beside the program's icon and above
// its OK button. Bytes, one character each, as every core text.
struct AboutText {
    std::string title;
    std::string versionLine;
    std::string modelLine;

    static AboutText of(const ModelProfile& profile);

    bool operator==(const AboutText&) const = default;
};

}  // namespace iserial
