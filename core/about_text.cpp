/*
 * Fills an AboutText in which only the model line depends on the profile; title and version line
 * are fixed.
 */
#include "about_text.h"

namespace iserial {

AboutText AboutText::of(const ModelProfile& profile) {
    AboutText text;
    text.title = "Version Info setting tool";
    text.versionLine = "USB iSerialNumber Enable/Disable setting tool Version 01.00";
    text.modelLine = std::string(profile.name) + " USBiSerial Setting";
    return text;
}

}  // namespace iserial
