/*
 * Merges the current environment with the overrides, an override winning over an inherited value,
 * and lays the result out as "key=value" strings.
 */
#include "child_environment.h"

extern char** environ;

namespace iserial {

ChildEnvironment::ChildEnvironment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : overrides) merged[key] = value;
    for (const auto& [key, value] : merged) entries_.push_back(key + "=" + value);
    // Pointers are taken only once entries_ is complete, since its growth could move the strings.
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
}

}  // namespace iserial
