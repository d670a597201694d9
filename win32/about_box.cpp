#include "about_box.h"

#include <string>

#include "latin1_wide.h"
#include "resource_ids.h"

namespace iserial {

void AboutBox::run(HINSTANCE instance, HWND owner, const ModelProfile& profile) {
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), owner, dialogProc,
                    reinterpret_cast<LPARAM>(&profile));
}

INT_PTR CALLBACK AboutBox::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto& profile = *reinterpret_cast<const ModelProfile*>(lParam);
            SetDlgItemTextW(dialog, IDC_ABOUT_VERSION,
                            L"USB iSerialNumber Enable/Disable setting tool Version 01.00");
            SetDlgItemTextW(dialog, IDC_ABOUT_MODEL,
                            (latin1Wide(profile.name) + L" USBiSerial Setting").c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace iserial
