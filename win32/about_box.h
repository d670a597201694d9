#pragma once

#include <windows.h>

#include "model_profile.h"

namespace iserial {

// The About box: the program's icon and the core's AboutText for the model,
// with OK. A modal dialog from the program's resources.
class AboutBox {
public:
    static void run(HINSTANCE instance, HWND owner, const ModelProfile& profile);

private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace iserial
