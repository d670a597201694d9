#pragma once

#include <windows.h>

namespace iserial {

// Ctrl-C and Ctrl-Break in the console the program is attached to, when it
// has one, and that console being closed, as a request to close the window
// as its close box makes it: the window hides at once and the program ends
// once the exchange with a printer under way is over, a setting write with
// its whole data block. Without this the console's default handling would
// end the process at once, in the middle of a write. (Wine also hands
// SIGINT from the terminal that started the program to this handler.)
//
// The system calls the handler on a thread of its own; the handler only
// posts WM_CLOSE to the window. One at a time per process.
class ConsoleCloseEvents {
public:
    explicit ConsoleCloseEvents(HWND window);
    ~ConsoleCloseEvents();
    ConsoleCloseEvents(const ConsoleCloseEvents&) = delete;
    ConsoleCloseEvents& operator=(const ConsoleCloseEvents&) = delete;
};

}  // namespace iserial
