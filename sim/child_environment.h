#pragma once

#include <map>
#include <string>
#include <vector>

namespace iserial {

// This process's environment with some variables set anew, as the envp of a
// child started with posix_spawn: how a program is started against the
// simulated printers (umockdev's preload, a private runtime directory).
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::map<std::string, std::string>& overrides);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // NULL-terminated, valid while this object lives.
    char** envp() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace iserial
