#include "process.h"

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

Process::Process(const std::string& program,
                 const std::map<std::string, std::string>& environment) {
    ChildEnvironment childEnvironment(environment);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, childEnvironment.envp()) != 0) {
        pid_ = -1;
    }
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
    if (pid_ >= 0 && !reaped_) ::kill(pid_, signal);
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "iserial-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace iserial
