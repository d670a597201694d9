#include <windows.h>

#include <optional>
#include <string>

#include "instance_lock.h"
#include "windows_text.h"

namespace iserial {

// A named mutex is the Windows way to see another copy: creating one that
// exists already succeeds with ERROR_ALREADY_EXISTS. Nobody waits on it;
// it is held by being open, and it goes when the last handle does.
InstanceLock::InstanceLock(std::string_view name) {
    const std::optional<std::wstring> wideName = toWide(name);
    if (name.empty() || !wideName) return;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, wideName->c_str());
    if (mutex == nullptr) {
        // A mutex this user may not open belongs to a copy that runs
        // elevated; any other failure leaves the program unguarded.
        heldElsewhere_ = GetLastError() == ERROR_ACCESS_DENIED;
        return;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        heldElsewhere_ = true;
        CloseHandle(mutex);
        return;
    }
    mutex_ = mutex;
    path_ = name;
}

InstanceLock::~InstanceLock() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace iserial
