/*
 * Runs real copies of two programs against each other to show that they share one instance lock: a
 * later copy of either exits with 0 while the first holds it, and a killed holder frees it. Each
 * test gets its own runtime directory from the fixture, starts copies there and probes the lock
 * file from outside. The copies are locals of the test, so they are ended before the directory is
 * removed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace iserial {
namespace {

// Generous bounds for a loaded machine; a copy that runs is killed at the end.
constexpr int kStartMs = 20000;
constexpr int kSecondCopyExitMs = 20000;

class SingleInstance : public testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        // Offscreen: no display needed. A private runtime directory keeps the
        // lock away from a copy the developer may be running.
        return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime_.path()}};
    }
    std::unique_ptr<Process> start(const std::string& program) const {
        return std::make_unique<Process>(program, environment());
    }
    // True once some process holds the instance lock.
    bool lockHeld() const {
        const std::string path = runtime_.path() + "/CN model setting tool.lock";
        // Opened without O_CREAT: a missing file means no copy has got as far as the lock, and the
        // probe must not make it itself.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        // Getting the lock without blocking proves nobody had it; it is given back at once so that
        // a starting copy can take it.
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) flock(fd, LOCK_UN);
        close(fd);
        return held;
    }
    bool waitForLock(Process& holder) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (lockHeld()) return true;
            // A holder that has ended will never take the lock, so there is no point in waiting
            // out the deadline.
            if (!holder.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir runtime_;
};

TEST_F(SingleInstance, SecondCopyOfEitherProgramEndsAtOnceAndLeavesTheFirst) {
    auto first = start(QM_PROGRAM);
    ASSERT_TRUE(waitForLock(*first));
    for (const char* program : {QM_PROGRAM, KB_PROGRAM}) {
        SCOPED_TRACE(program);
        auto second = start(program);
        EXPECT_EQ(second->waitExit(kSecondCopyExitMs), 0);
        EXPECT_TRUE(first->running());
    }
}

TEST_F(SingleInstance, NewCopyStartsAfterTheFirstIsKilled) {
    auto first = start(KB_PROGRAM);
    ASSERT_TRUE(waitForLock(*first));
    first->kill(SIGKILL);
    // Reaping the child is what fills in exitSignal(); before that it reads 0. The kernel drops a
    // flock when its holder dies, though the file stays.
    first->waitExit(kSecondCopyExitMs);
    ASSERT_EQ(first->exitSignal(), SIGKILL);

    auto next = start(QM_PROGRAM);
    EXPECT_TRUE(waitForLock(*next));
    EXPECT_TRUE(next->running());
}

TEST_F(SingleInstance, OfManyStartedTogetherExactlyOneStays) {
    std::vector<std::unique_ptr<Process>> copies;
    for (int i = 0; i < 6; ++i) copies.push_back(start(i % 2 == 0 ? QM_PROGRAM : KB_PROGRAM));
    int ended = 0;
    for (auto& copy : copies) {
        // 20000 / 4 gives each copy 5 s. The survivor uses all of it and returns -1, as would a
        // copy killed by a signal, which the count of 5 below then catches.
        const int status = copy->waitExit(kSecondCopyExitMs / 4);
        if (status == -1) continue;
        EXPECT_EQ(status, 0);
        ++ended;
    }
    int running = 0;
    for (auto& copy : copies) running += copy->running() ? 1 : 0;
    EXPECT_EQ(running, 1);
    EXPECT_EQ(ended, 5);
    EXPECT_TRUE(lockHeld());
}

}  // namespace
}  // namespace iserial
