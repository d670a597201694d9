/*
 * Spawns a child program and follows it to its end by polling, and makes temporary directories
 * that remove themselves. The constructor starts the child; running() and the destructor go
 * through waitExit(), the one place that reaps it and stores its exit status or signal. Once it is
 * reaped, nothing touches the process ID again.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "child_environment.h"

namespace iserial {

Process::Process(const std::string& program, const std::map<std::string, std::string>& environment)
    : Process(std::vector<std::string>{program}, environment) {}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 const std::string& stdoutPath, const std::string& stderrPath) {
    ChildEnvironment childEnvironment(environment);
    // posix_spawn takes non-const char pointers, hence a copy of the arguments; it must stay
    // unchanged while `pointers` refers into it.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (stdoutPath == kClosedOutput) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (!stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), kFlags, 0600);
    }
    if (!stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), kFlags, 0600);
    }
    // No PATH search is made, so argv[0] must be the program's path, and argv must not be empty.
    if (posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, pointers.data(),
                    childEnvironment.envp()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
    if (running()) kill(SIGKILL);
    waitExit(10000);
}

int Process::waitExit(int waitMs) {
    if (pid_ < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!reaped_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
            break;
        }
        // Tested after waitpid, so a wait of 0 ms still looks once; running() relies on that.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

bool Process::running() {
    if (pid_ < 0 || reaped_) return false;
    waitExit(0);
    return !reaped_;
}

void Process::kill(int signal) {
    // A pid of -1 would signal every process we may signal, and a reaped number may belong to
    // another process by now.
    if (pid_ >= 0 && !reaped_) ::kill(pid_, signal);
}

TempDir::TempDir() {
    // mkdtemp writes the real name over the six X's in place; on failure path_ stays empty and the
    // destructor removes nothing.
    std::string pattern = std::filesystem::temp_directory_path() / "iserial-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace iserial
