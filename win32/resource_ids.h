#pragma once

// Resource numbers shared by window.rc and the window code.
#define IDI_APP 1
// The six status pictures, in StatusIcon order from here.
#define IDI_STATUS_FIRST 10
#define IDD_ABOUT 100
#define IDC_ABOUT_ICON 101
#define IDC_ABOUT_VERSION 102
#define IDC_ABOUT_MODEL 103
