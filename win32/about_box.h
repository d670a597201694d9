#pragma once

#include <windows.h>

#include "model_profile.h"

namespace iserial {

// "Version Info setting tool": the program's icon, its version and the
// model's name, with OK. A modal dialog from the program's resources.
class AboutBox {
public:
    static void run(HINSTANCE instance, HWND owner, const ModelProfile& profile);

private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace iserial
