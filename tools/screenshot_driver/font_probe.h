#pragma once
// What the screenshot driver and its font probe (a hook library loaded into the program) agree
// on. The driver sends the probe message to one of the program's windows, with its own reply
// window as wParam; the probe, inside the program, answers with WM_COPYDATA: one line for the
// window and for each of its descendants that shows text,
//   <class> TAB <control id, "=" for the window itself> TAB <face it draws with> TAB <its text>
// then lines "@caption", "@menu" and "@message" with the faces the system gives captions,
// menus and message boxes in that process, each as "@name TAB TAB <face> TAB".

inline constexpr wchar_t kFontProbeMessage[] = L"SnarvScreenshotsFontProbe";
inline constexpr unsigned long kFontProbeReply = 0x464E5450;  // COPYDATASTRUCT.dwData
inline constexpr char kFontProbeHookName[] = "FontProbeCallWndProc";
inline constexpr wchar_t kFontProbeLibrary[] = L"snarv_font_probe.dll";
