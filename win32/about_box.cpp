/*
 * Shows a modal box whose title, version and model lines are filled in from the caller's profile
 * as the dialog starts.
 */
#include "about_box.h"

#include "about_text.h"
#include "latin1_wide.h"
#include "resource_ids.h"

namespace iserial {

void AboutBox::run(HINSTANCE instance, HWND owner, const ModelProfile& profile) {
    // The profile travels as a bare pointer. That holds because this call returns only after the
    // dialog has ended, while the caller's reference is still alive.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUT), owner, dialogProc,
                    reinterpret_cast<LPARAM>(&profile));
}

INT_PTR CALLBACK AboutBox::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const AboutText text = AboutText::of(*reinterpret_cast<const ModelProfile*>(lParam));
            SetWindowTextW(dialog, latin1Wide(text.title).c_str());
            SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, latin1Wide(text.versionLine).c_str());
            SetDlgItemTextW(dialog, IDC_ABOUT_MODEL, latin1Wide(text.modelLine).c_str());
            return TRUE;
        }
        case WM_COMMAND:
            // Escape and the close button arrive as IDCANCEL, so both must end the dialog.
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
