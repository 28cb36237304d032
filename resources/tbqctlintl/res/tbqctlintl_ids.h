#pragma once
// Resource numbers of tbqctlintl.dll, the control library's user-interface resources.

#define IDD_SPLASH_TEXT      27975  // splash screen text dialog (borderless popup)
#define IDC_SPLASH_STATUS    1000   // status text; hidden: the dialog paints its own texts
