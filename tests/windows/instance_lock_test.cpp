/*
 * Checks that a named lock has one holder at a time, against a second lock object in this process
 * and against a probe process started from the same directory. Probe launches that program, and
 * result() waits for its exit code and turns it into a Found. A probe started with "hold" keeps
 * its lock until kill() or the destructor ends it. The lock names carry this process's ID, so
 * parallel runs stay apart.
 */
#include "instance_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "windows_text.h"

// The single-instance rule across processes: the probe program plays the
// second copy.

namespace iserial {
namespace {

constexpr DWORD kProbeExitMs = 20000;

// The values are the probe's exit codes, which result() casts straight to this type, so the two
// must change together.
enum class Found { kTaken = 0, kHeldElsewhere = 1, kNoLock = 2 };

// Next to this test program in the build tree.
std::wstring probePath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"instance_lock_probe.exe";
}

class Probe {
public:
    Probe(const std::string& lockName, bool hold) {
        // The lock name contains a space, so without its quotes the probe would take it as two
        // arguments and look for "hold" in the wrong place. CreateProcessW may write into this
        // buffer, which is why it is a mutable string.
        std::wstring commandLine = L"\"" + probePath() + L"\" \"" + toWide(lockName).value_or(L"") +
                                   L"\"" + (hold ? L" hold" : L"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_) != FALSE;
        EXPECT_TRUE(started_) << "cannot start the probe: error " << GetLastError();
    }
    ~Probe() {
        if (!started_) return;
        // Ends a holding probe, which would otherwise sleep for ever; on one that has already
        // ended the call just fails.
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, kProbeExitMs);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    std::optional<Found> result() {
        if (!started_ || WaitForSingleObject(process_.hProcess, kProbeExitMs) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        // Other codes, such as the 99 of a killed probe, are no Found value and give no result.
        if (code > 2) return std::nullopt;
        return static_cast<Found>(code);
    }
    // Killed, as a crash or the task manager ends a program.
    void kill() {
        TerminateProcess(process_.hProcess, 99);
        // Termination is asynchronous; the wait makes sure the probe's handles are closed before
        // the caller tries the lock again.
        WaitForSingleObject(process_.hProcess, kProbeExitMs);
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

std::optional<Found> secondCopy(const std::string& lockName) {
    return Probe(lockName, false).result();
}

// The program's own name, kept apart from test programs that run at once.
std::string testLockName() {
    return std::string(kInstanceLockName) + " " + std::to_string(GetCurrentProcessId());
}

bool mutexExists(const std::string& name) {
    // Opens without creating, so looking never takes the lock. The handle must be closed again, or
    // it would keep the mutex alive after its holder died.
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, toWide(name).value_or(L"").c_str());
    if (mutex == nullptr) return false;
    CloseHandle(mutex);
    return true;
}

TEST(InstanceLock, SecondCopyFindsTheLockHeldUntilTheFirstLetsGo) {
    const std::string name = testLockName();
    EXPECT_EQ(secondCopy(name), Found::kTaken);
    {
        const InstanceLock first(name);
        ASSERT_TRUE(first.held());
        EXPECT_FALSE(first.heldElsewhere());
        EXPECT_EQ(first.path(), name);
        EXPECT_EQ(secondCopy(name), Found::kHeldElsewhere);
        const InstanceLock second(name);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldElsewhere());
        EXPECT_FALSE(first.directory().empty());
        EXPECT_EQ(second.directory(), first.directory())
            << "where to ask the holder to show itself";
    }
    EXPECT_EQ(secondCopy(name), Found::kTaken);
}

TEST(InstanceLock, CopyThatIsKilledLeavesNoStaleLock) {
    const std::string name = testLockName();
    Probe holder(name, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the mutex instead of calling secondCopy(), which could take the lock first and make
    // the holder exit with 1.
    while (!mutexExists(name) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(mutexExists(name)) << "the holding copy never took the lock";
    EXPECT_EQ(secondCopy(name), Found::kHeldElsewhere);
    EXPECT_TRUE(InstanceLock(name).heldElsewhere());

    holder.kill();
    EXPECT_EQ(secondCopy(name), Found::kTaken);
    EXPECT_TRUE(InstanceLock(name).held());
}

}  // namespace
}  // namespace iserial
