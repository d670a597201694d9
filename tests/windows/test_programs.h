#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "cli_run.h"

// Programs that a Windows test starts as a user or an administrator would,
// and the files and folders they leave behind.
namespace iserial::test_programs {

// A path given relative to this test program's folder, made absolute with
// backslashes.
std::wstring besideThisProgram(const std::string& relative);
// The path of a known folder (Program Files, the Start menu, ...); empty
// text when there is none.
std::wstring knownFolder(REFKNOWNFOLDERID id);
bool exists(const std::wstring& path);

// Runs a console program with these arguments to its end, its standard
// output and error read from files (a program that writes much cannot block
// on a pipe that nobody reads). A program that does not end within a
// minute is a test failure and is ended.
cli_run::ProgramRun run(const std::wstring& program, const cli_run::Lines& args);

// Starts a program as Explorer does (ShellExecuteEx, which also runs one
// that asks to be run as administrator) and waits for its end unless
// `keep` takes the process; its exit status, or -1.
int runToEnd(const std::wstring& program, const std::wstring& arguments, HANDLE* keep = nullptr);

// msiexec as an administrator types it: its exit status.
int msiexec(const cli_run::Lines& args);

}  // namespace iserial::test_programs
