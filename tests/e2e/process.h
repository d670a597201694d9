#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace iserial {

// A program started as a user starts it, with an environment of our choosing.
class Process {
public:
    Process(const std::string& program, const std::map<std::string, std::string>& environment);
    // Standard output path that starts the program with descriptor 1 closed.
    static constexpr char kClosedOutput[] = "<closed>";

    // With arguments (argv[0] is the program), and standard output and error
    // going to the files named, where a name is given.
    Process(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& environment,
            const std::string& stdoutPath = {}, const std::string& stderrPath = {});
    ~Process();  // kills what still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Exit status once the process has ended within `waitMs`; -1 while it runs
    // (or when it died of a signal, which then shows in exitSignal()).
    int waitExit(int waitMs);
    bool running();
    void kill(int signal);
    int exitSignal() const { return signal_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    int signal_ = 0;
};

// A fresh private directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace iserial
