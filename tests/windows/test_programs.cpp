/*
 * Starts programs for the Windows tests, waits for them with a time limit and hands back what they
 * returned. run() sends standard output and error to two temporary files and reads them after the
 * program has ended; msiexec() builds on it. runToEnd() goes through the shell instead and
 * captures no output. The remaining helpers find and check paths.
 */
#include "test_programs.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "windows_text.h"

namespace iserial::test_programs {
namespace {

constexpr DWORD kProgramExitMs = 60000;

class OutputFile {
public:
    explicit OutputFile(const std::wstring& name) {
        wchar_t directory[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        path_ = std::wstring(directory) + L"iserial-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + name;
        // The child can write to the file because the handle is inheritable and run() starts it
        // with handle inheritance on.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        close();
        DeleteFileW(path_.c_str());
    }
    HANDLE handle() const { return handle_; }
    std::string text() {
        // Our write handle must go first: while it is open, a reader that does not share writing
        // is refused.
        close();
        return cli_run::readFile(path_);
    }

private:
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        // Makes a second close do nothing, as when the destructor follows text().
        handle_ = INVALID_HANDLE_VALUE;
    }
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::wstring besideThisProgram(const std::string& relative) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, length);
    std::wstring joined = path.substr(0, path.find_last_of(L"\\/") + 1) + toWide(relative).value();
    for (wchar_t& c : joined) {
        if (c == L'/') c = L'\\';
    }
    wchar_t full[MAX_PATH];
    // Resolves "..": "C:\b\tests\" with "../app/x.exe" becomes "C:\b\app\x.exe". When the buffer
    // is too small the call returns the size it needs, so a result of MAX_PATH or more falls back
    // to the joined path.
    const DWORD fullLength = GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return fullLength > 0 && fullLength < MAX_PATH ? std::wstring(full, fullLength) : joined;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    // Needed whether or not the call succeeded; a null pointer is allowed.
    CoTaskMemFree(path);
    return result;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

cli_run::ProgramRun run(const std::wstring& program, const cli_run::Lines& args) {
    std::wstring commandLine = L"\"" + program + L"\"";
    // Quotes keep an argument with spaces whole. Nothing is escaped, so arguments must not contain
    // quotes or end in a backslash.
    for (const std::string& arg : args) commandLine += L" \"" + toWide(arg).value() + L"\"";
    OutputFile out(L"out");
    OutputFile err(L"err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.handle();
    startup.hStdError = err.handle();
    PROCESS_INFORMATION process{};
    cli_run::ProgramRun result;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << toUtf8(program) << ": error " << GetLastError();
        return result;
    }
    if (WaitForSingleObject(process.hProcess, kProgramExitMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit = static_cast<int>(code);
    } else {
        ADD_FAILURE() << toUtf8(program) << " did not end";
        TerminateProcess(process.hProcess, 99);
        // The program must be gone, and its file handles with it, before the output is read; the
        // exit code keeps its default.
        WaitForSingleObject(process.hProcess, kProgramExitMs);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.out = out.text();
    result.err = err.text();
    return result;
}

// Returns the exit code, or -1 when no process was started or it did not end in time. With keep
// set it does not wait: 0 then means started, and the caller owns the handle and must close it.
int runToEnd(const std::wstring& program, const std::wstring& arguments, HANDLE* keep) {
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.lpFile = program.c_str();
    run.lpParameters = arguments.c_str();
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&run) || run.hProcess == nullptr) return -1;
    if (keep != nullptr) {
        *keep = run.hProcess;
        return 0;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(run.hProcess, kProgramExitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(run.hProcess, &code);
    }
    CloseHandle(run.hProcess);
    return static_cast<int>(code);
}

int msiexec(const cli_run::Lines& args) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // The full path is needed because run() passes it as the application name, for which
    // CreateProcessW does not search the path.
    return run(std::wstring(system, length) + L"\\msiexec.exe", args).exit;
}

}  // namespace iserial::test_programs
