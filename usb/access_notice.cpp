/*
 * Writes a denied device node's path and a hint to stderr, remembering in a process-wide set which
 * paths were already told.
 */
#include "access_notice.h"

#include <cstdio>
#include <set>

void NoticeAccessDenied(const std::string& devicePath) {
    static std::set<std::string> told;
    if (!told.insert(devicePath).second) return;
    std::fprintf(stderr,
                 "%s: permission denied; the printer cannot be used. See \"Access rights\" "
                 "in the README: the package's udev rule gives the desktop user access.\n",
                 devicePath.c_str());
}
