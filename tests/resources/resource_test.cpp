// Tests of the resource libraries snarvintl.dll and tbqctlintl.dll: every resource the
// programs load by number exists and loads, and every dialog template lays out cleanly.
//
// The layout checks create each template for real and measure it with its own font: every
// control lies inside the client area, no two visible controls overlap (a group box may
// hold controls), texts fit their controls, and mnemonics are unique within a dialog. A
// screenshot of each dialog lands in the build folder (resource_shots/dialog_<id>.bmp). The
// fonts the layouts are measured in, Tahoma and the caption buttons' Marlett, are checked too.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>
#include <gui_test_support.h>

#include <snarvintl/resource.h>
#include <tbqctlintl_ids.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns the folder of the running executable with its trailing separator, so a file name can be
// appended directly: "C:\t\a.exe" gives "C:\t\". Without any separator find_last_of returns npos,
// npos + 1 wraps to 0 and the result is empty.
std::wstring ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The libraries are loaded by full path from the test program's folder, as the programs do.
HMODULE Library(const wchar_t* name) {
    // One handle per name for the life of the process. A failed load is stored as null as well, so
    // it is not tried again. The libraries are not freed here, which keeps pointers into their
    // resources, such as the dialog templates, valid until the process ends.
    static std::map<std::wstring, HMODULE> loaded;
    auto found = loaded.find(name);
    if (found != loaded.end()) return found->second;
    HMODULE module = ::LoadLibraryW((ExeFolder() + name).c_str());
    loaded[name] = module;
    return module;
}

HMODULE Ui() { return Library(L"snarvintl.dll"); }

// Reads a string resource without a fixed buffer. With a buffer size of 0, LoadStringW stores a
// pointer to the resource text itself and returns its length. That text need not end in a null, so
// the copy is made by length. A missing string and an empty one both come back empty.
std::wstring String(UINT id) {
    const wchar_t* text = nullptr;
    int length = ::LoadStringW(Ui(), id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, length) : std::wstring();
}

// The conversions of a printf-style format, in order ("%d%s" for "a %d b %s"); "%%" counts.
std::string Placeholders(const std::wstring& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') continue;
        // Skips flags, width, precision and length letters, so only the conversion letter is kept:
        // "%-5ld" yields "%d".
        size_t j = i + 1;
        while (j < format.size() && std::wcschr(L"-+ #0123456789.lh", format[j])) ++j;
        out += '%';
        // A percent sign that ends the text leaves a bare "%" in the result, which equals none of
        // the expected lists and so fails the comparison.
        if (j < format.size()) out += static_cast<char>(format[j]);
        // Continues after the conversion character. For "100%%" the second percent sign is
        // consumed here and not read as the start of another conversion, so the result is "%%".
        i = j;
    }
    return out;
}

// An empty placeholders list means that the text holds no percent sign at all, since even "%%" is
// reported by Placeholders.
struct StringCase {
    UINT id;
    const char* placeholders;  // exact conversions the program formats the string with
};

// Every string the program loads, with the conversions its caller supplies. Texts shown as
// they stand (or used as a format without arguments) must hold none.
const StringCase kStrings[] = {
    {8897, "%s%s%s%s%s"}, {8899, ""}, {8900, ""}, {10980, ""}, {10981, ""}, {23931, "%d%d%d%d"},
    {28672, ""}, {28673, ""}, {28675, ""}, {28676, ""}, {28677, ""}, {28678, ""}, {28679, ""},
    {28680, ""}, {28681, ""}, {28682, ""}, {28683, ""}, {28684, ""}, {28687, ""}, {28688, ""},
    {28706, ""}, {28707, ""}, {28708, ""}, {28709, ""}, {28710, ""}, {28711, ""}, {28712, ""},
    {28713, ""}, {28714, ""}, {28715, ""}, {28716, ""}, {28717, ""}, {28718, ""}, {28719, ""},
    {28720, ""}, {28721, ""}, {28722, ""}, {28723, ""}, {28724, ""}, {28725, ""}, {28726, ""},
    {28727, ""}, {28734, ""}, {28738, ""}, {28741, ""}, {28742, ""}, {28744, ""}, {28746, ""},
    {28747, ""}, {28748, ""}, {28749, ""}, {28761, ""}, {28762, ""}, {28764, ""}, {28765, ""},
    {28766, ""}, {28768, ""}, {28769, ""}, {28770, ""}, {28771, ""}, {28772, ""}, {28773, ""},
    {28830, ""}, {28831, ""}, {28832, ""}, {28833, "%d"}, {28834, ""}, {28835, ""}, {28836, ""},
    {28837, "%d%d%d"}, {28838, ""}, {28839, ""}, {28840, ""}, {28841, "%d"}, {28842, "%d"},
    {28844, ""}, {28845, ""}, {28850, "%d%d"}, {28851, ""}, {28852, ""}, {28853, ""}, {28854, ""},
    {28855, ""}, {28856, "%s%s"}, {28870, ""},
};

TEST(ResourceStrings, EveryStringExistsWithTheConversionsItsCallerSupplies) {
    ASSERT_NE(Ui(), nullptr) << "snarvintl.dll beside the test program";
    // The fixed table is copied so that the run of tooltip strings can be appended and go through
    // the same two checks.
    std::vector<StringCase> cases(std::begin(kStrings), std::end(kStrings));
    // Tooltips: 28774 to 28826 but 28781, which no control uses.
    for (UINT id = 28774; id <= 28826; ++id)
        if (id != 28781) cases.push_back({id, ""});
    for (const StringCase& c : cases) {
        std::wstring text = String(c.id);
        EXPECT_FALSE(text.empty()) << "string " << c.id;
        EXPECT_EQ(Placeholders(text), c.placeholders) << "string " << c.id;
    }
}

TEST(ResourceStrings, FixedTextsAreTheProgramsOwn) {
    EXPECT_EQ(String(28749), L"Tobek CAPTURE 17");
    EXPECT_EQ(String(28716), L"F7");
    EXPECT_EQ(String(28734), L"F11");
    // The ids run in step with the key numbers: 28711 - 28709 = 2 gives "F2", and 28719 gives
    // "F10". F11 lies outside this run under 28734, so it is checked by itself above.
    for (UINT id = 28711; id <= 28719; ++id) EXPECT_EQ(String(id), L"F" + std::to_wstring(id - 28709));
    EXPECT_EQ(String(28721), L"Shift + ");
    EXPECT_EQ(String(28722), L"Ctrl + ");
    EXPECT_EQ(String(28747), L"Movie");
}

TEST(ResourceStrings, CursorFilterIsAFrameworkStyleFilter) {
    // Description|pattern pairs separated by '|', ended by "||".
    std::wstring filter = String(28688);
    // Must stop the test when the text is shorter than two characters, because size() - 2 below
    // would wrap to a huge position and substr would throw.
    ASSERT_GE(filter.size(), 2u);
    EXPECT_EQ(filter.substr(filter.size() - 2), L"||");
    // Splits at each bar and keeps empty parts; text after the last bar would be dropped.
    // "A|*.cur;*.ani|B|*.*||" gives A, *.cur;*.ani, B, *.* and one empty part from the closing
    // double bar.
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (size_t bar; (bar = filter.find(L'|', start)) != std::wstring::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    // At least three parts means that two remain once the empty one is removed, so parts[1], the
    // first pattern, can be read below.
    ASSERT_GE(parts.size(), 3u);
    EXPECT_TRUE(parts.back().empty());
    // Removes the empty part made by the terminator. What is left must be whole description and
    // pattern pairs, hence an even count.
    parts.pop_back();
    ASSERT_EQ(parts.size() % 2, 0u);
    EXPECT_NE(parts[1].find(L"*.cur"), std::wstring::npos);
    EXPECT_NE(parts[1].find(L"*.ani"), std::wstring::npos);
}

// ---- Resources by type ------------------------------------------------------------------

struct ResourceCase {
    LPCWSTR type;
    UINT id;
};

TEST(ResourceTable, EveryResourceTheProgramNamesExists) {
    std::vector<ResourceCase> cases;
    for (UINT id : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 8898u})
        cases.push_back({RT_DIALOG, id});
    for (UINT id : {3u, 8896u}) cases.push_back({RT_MENU, id});
    for (UINT id : {1u, 2u, 3u}) cases.push_back({RT_GROUP_ICON, id});
    for (UINT id : {1u, 2u, 3u, 4u, 5u, 6u, 8897u}) cases.push_back({RT_GROUP_CURSOR, id});
    for (UINT id : {1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u, 19u})
        cases.push_back({RT_BITMAP, id});
    // A resource of a numeric custom type, 4096, under the same id as dialog 8898. Its contents
    // are checked by the help data test.
    cases.push_back({MAKEINTRESOURCEW(4096), 8898});
    for (const ResourceCase& c : cases) {
        // FindResourceW only looks up the directory entry, so this proves existence, not that the
        // data can be loaded. The type is cast to an integer for the message because streaming it
        // as a pointer would not show a plain number.
        EXPECT_NE(::FindResourceW(Ui(), MAKEINTRESOURCEW(c.id), c.type), nullptr)
            << "type " << reinterpret_cast<UINT_PTR>(c.type) << " id " << c.id;
    }
    HMODULE control = Library(L"tbqctlintl.dll");
    // The lookup below needs a real handle: with a null module FindResourceW searches the test
    // executable itself.
    ASSERT_NE(control, nullptr);
    EXPECT_NE(::FindResourceW(control, MAKEINTRESOURCEW(IDD_SPLASH_TEXT), RT_DIALOG), nullptr);
}

TEST(ResourceTable, IconsLoadAtTrayAndWindowSizes) {
    for (UINT id : {1u, 2u, 3u}) {
        for (int size : {16, 32, 48}) {
            HICON icon = static_cast<HICON>(
                ::LoadImageW(Ui(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
            ASSERT_NE(icon, nullptr) << "icon " << id << " at " << size;
            // GetIconInfo creates two bitmaps that the caller must delete, apart from the icon. A
            // monochrome icon has no colour bitmap, so its mask is measured instead; that mask is
            // twice as high but has the icon's width, and only the width is compared.
            ICONINFO info = {};
            ASSERT_TRUE(::GetIconInfo(icon, &info));
            BITMAP bm = {};
            ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, size) << "icon " << id << " has its own " << size << "-pixel image";
            if (info.hbmColor) ::DeleteObject(info.hbmColor);
            ::DeleteObject(info.hbmMask);
            ::DestroyIcon(icon);
        }
    }
}

TEST(ResourceTable, CursorsLoadWithAHotSpotOnTheirPicture) {
    struct CursorCase {
        UINT id;
        POINT hotspot;
    };
    // Arrow tip, finger tip, the centre of the cross, the I-beam, the move arrows, the
    // marker and the up/down arrows of the numeric box.
    const CursorCase cases[] = {{1, {1, 1}},   {2, {11, 1}},  {3, {15, 15}},    {4, {15, 15}},
                                {5, {16, 16}}, {6, {16, 16}}, {8897, {16, 16}}};
    for (const CursorCase& c : cases) {
        // LoadCursorW returns a shared cursor that the system owns, so it is not destroyed here.
        // The bitmaps from GetIconInfo are copies and are deleted at the end of each round.
        HCURSOR cursor = ::LoadCursorW(Ui(), MAKEINTRESOURCEW(c.id));
        ASSERT_NE(cursor, nullptr) << "cursor " << c.id;
        ICONINFO info = {};
        ASSERT_TRUE(::GetIconInfo(cursor, &info));
        // ICONINFO serves icons and cursors alike; the hot spot fields have a meaning of their own
        // only when fIcon is false.
        EXPECT_FALSE(info.fIcon);
        EXPECT_EQ(info.xHotspot, static_cast<DWORD>(c.hotspot.x)) << "cursor " << c.id;
        EXPECT_EQ(info.yHotspot, static_cast<DWORD>(c.hotspot.y)) << "cursor " << c.id;
        // The corner is transparent: mask bit set (screen kept), colour black.
        HDC dc = ::CreateCompatibleDC(nullptr);
        // The mask can be read with GetPixel only while it is selected into a memory DC. In a
        // monochrome cursor the mask bitmap is twice as high, with the half that keeps the screen
        // on top, so (31, 31) falls in that half for both kinds of cursor.
        HGDIOBJ old = ::SelectObject(dc, info.hbmMask);
        EXPECT_EQ(::GetPixel(dc, 31, 31) & 0xFFFFFF, 0xFFFFFFu) << "cursor " << c.id;
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
}

// Size of a bitmap resource in pixels. A bitmap that does not load gives 0 x 0 because the
// structure starts zeroed, so the caller's size comparison fails without a separate null check.
SIZE BitmapSize(UINT id) {
    HBITMAP bitmap = ::LoadBitmapW(Ui(), MAKEINTRESOURCEW(id));
    BITMAP bm = {};
    if (bitmap) ::GetObjectW(bitmap, sizeof bm, &bm);
    if (bitmap) ::DeleteObject(bitmap);
    return {bm.bmWidth, bm.bmHeight};
}

TEST(ResourceTable, PreviewPicturesShareOneSize) {
    // Ids 9, 14 and 17 are left out because they are strips of 16-pixel images, checked as image
    // lists below.
    for (UINT id : {1u, 2u, 4u, 5u, 6u, 8u, 10u, 11u, 12u, 13u, 16u, 18u, 19u}) {
        SIZE size = BitmapSize(id);
        EXPECT_EQ(size.cx, 160) << "bitmap " << id;
        EXPECT_EQ(size.cy, 110) << "bitmap " << id;
    }
}

TEST(ResourceTable, ImageStripsLoadAsImageListsWithMagentaTransparent) {
    struct StripCase {
        UINT id;
        int images;
    };
    for (StripCase c : {StripCase{9, 5}, StripCase{14, 5}, StripCase{17, 4}}) {
        // The strip is cut into images 16 pixels wide, so its width decides the count: 80 pixels
        // make 5 images. CLR_DEFAULT takes the colour of the strip's top left pixel as the
        // transparent one, so no colour is named here.
        HIMAGELIST list = ImageList_LoadImageW(Ui(), MAKEINTRESOURCEW(c.id), 16, 0, CLR_DEFAULT,
                                               IMAGE_BITMAP, LR_CREATEDIBSECTION);
        ASSERT_NE(list, nullptr) << "bitmap " << c.id;
        EXPECT_EQ(ImageList_GetImageCount(list), c.images) << "bitmap " << c.id;
        // Drawn transparently onto a colour the pictures do not use, every image keeps
        // that colour in its top-left corner and changes some pixel elsewhere.
        HDC screen = ::GetDC(nullptr);
        HDC dc = ::CreateCompatibleDC(screen);
        // The bitmap is made compatible with the screen, not with the memory DC: a new memory DC
        // holds a 1 x 1 monochrome bitmap, and a bitmap compatible with that would be monochrome
        // too.
        HBITMAP target = ::CreateCompatibleBitmap(screen, 16, 16);
        ::ReleaseDC(nullptr, screen);
        HGDIOBJ old = ::SelectObject(dc, target);
        // Compared exactly with GetPixel results below, so the display must keep eight bits for
        // each colour channel; a 16-bit display would round the value.
        const COLORREF ground = RGB(1, 254, 3);
        for (int i = 0; i < c.images; ++i) {
            // The ground is painted again for each image, so pixels left by the previous image are
            // not counted as drawn by this one.
            HBRUSH brush = ::CreateSolidBrush(ground);
            RECT all = {0, 0, 16, 16};
            ::FillRect(dc, &all, brush);
            ::DeleteObject(brush);
            ImageList_Draw(list, i, dc, 0, 0, ILD_TRANSPARENT);
            int drawn = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) drawn += (::GetPixel(dc, x, y) & 0xFFFFFF) != ground;
            // More than 20 of the 256 pixels must differ from the ground, so an empty image or one
            // with a few stray dots fails.
            EXPECT_GT(drawn, 20) << "bitmap " << c.id << " image " << i;
            // The corner must still show the ground. If the transparent colour had not been
            // recognised, the image's background would have been painted here.
            EXPECT_EQ(::GetPixel(dc, 0, 0) & 0xFFFFFF, ground) << "bitmap " << c.id << " image " << i;
        }
        ::SelectObject(dc, old);
        ::DeleteObject(target);
        ::DeleteDC(dc);
        ImageList_Destroy(list);
    }
}

// ---- Menus ---------------------------------------------------------------------------------

TEST(ResourceMenus, TrayMenuOffersRestoreAndExit) {
    HMENU menu = ::LoadMenuW(Ui(), MAKEINTRESOURCEW(3));
    ASSERT_NE(menu, nullptr);
    // LoadMenuW returns the menu bar; the entries the tray shows sit in its first popup.
    // Destroying the bar later destroys the popup with it.
    HMENU popup = ::GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    std::set<UINT> commands;
    // A set, since only presence matters. Separators add the id 0 and submenus add 0xFFFFFFFF,
    // neither of which disturbs the lookups below.
    for (int i = 0; i < ::GetMenuItemCount(popup); ++i) commands.insert(::GetMenuItemID(popup, i));
    EXPECT_TRUE(commands.count(32782));
    EXPECT_TRUE(commands.count(32781));
    // FALSE asks for the default item's command id instead of its position.
    EXPECT_EQ(::GetMenuDefaultItem(popup, FALSE, 0), 32782u);
    ::DestroyMenu(menu);
}

// Whether the item at a position is a separator. Items are addressed by position (TRUE) because
// separators share the id 0. If the query fails, for example past the end of the menu, the answer
// is false.
bool IsSeparator(HMENU menu, int position) {
    MENUITEMINFOW info = {sizeof info, MIIM_FTYPE};
    return ::GetMenuItemInfoW(menu, position, TRUE, &info) && (info.fType & MFT_SEPARATOR);
}

TEST(ResourceMenus, NumericBoxMenuSuitsBothUnitRules) {
    // Boxes without units delete the units popup at position 2 and the separator at position 1;
    // boxes with units fill the popup at position 2 after deleting its first item.
    HMENU menu = ::LoadMenuW(Ui(), MAKEINTRESOURCEW(8896));
    ASSERT_NE(menu, nullptr);
    HMENU popup = ::GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(::GetMenuItemCount(popup), 5);
    EXPECT_EQ(::GetMenuItemID(popup, 0), 43082u);
    EXPECT_TRUE(IsSeparator(popup, 1));
    HMENU units = ::GetSubMenu(popup, 2);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(::GetMenuItemCount(units), 1);
    EXPECT_TRUE(IsSeparator(popup, 3));
    EXPECT_EQ(::GetMenuItemID(popup, 4), 43083u);

    // The units popup goes first. Deleting position 1 first would move the popup down to 1 and the
    // second deletion would hit the wrong item. In this order the five items [43082, separator,
    // units, separator, 43083] lose the popup, then one separator, and end as [43082, separator,
    // 43083]. The units handle is invalid from here on, as DeleteMenu destroys the popup with its
    // item.
    ASSERT_TRUE(::DeleteMenu(popup, 2, MF_BYPOSITION));
    ASSERT_TRUE(::DeleteMenu(popup, 1, MF_BYPOSITION));
    ASSERT_EQ(::GetMenuItemCount(popup), 3);
    EXPECT_EQ(::GetMenuItemID(popup, 0), 43082u);
    EXPECT_TRUE(IsSeparator(popup, 1));
    EXPECT_EQ(::GetMenuItemID(popup, 2), 43083u);
    ::DestroyMenu(menu);
}

// ---- Help data -------------------------------------------------------------------------------

TEST(ResourceHelpData, PropertiesDialogHelpTableNamesItsControls) {
    HRSRC found = ::FindResourceW(Ui(), MAKEINTRESOURCEW(8898), MAKEINTRESOURCEW(4096));
    ASSERT_NE(found, nullptr);
    DWORD size = ::SizeofResource(Ui(), found);
    // LockResource gives a read-only pointer into the loaded library. There is nothing to unlock
    // or free, and the pointer stays valid as long as the library is loaded.
    const auto* values = static_cast<const INT32*>(::LockResource(::LoadResource(Ui(), found)));
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(size % 4, 0u);
    size_t count = size / 4;
    // The header pair and the closing pair take four values. The check must come before count - 2
    // is used as an index.
    ASSERT_GE(count, 4u);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0x222C2);  // IDDH_NBXPROPDLG
    EXPECT_EQ(values[count - 2], 0);
    EXPECT_EQ(values[count - 1], 0);
    EXPECT_EQ(count % 2, 0u);
    std::set<int> named;
    // Walks the pairs between the header and the closing zeros. With four entries there are 12
    // values: i takes 2, 4, 6 and 8, and i + 2 < count stops it before the closing pair at 10.
    // Both halves of a pair must be non-zero, since a zero would read as the end of the table.
    for (size_t i = 2; i + 2 < count; i += 2) {
        EXPECT_NE(values[i], 0);
        EXPECT_NE(values[i + 1], 0);
        named.insert(values[i]);
    }
    // The set ignores order and repeats: the table must name these four controls of dialog 8898
    // and no others.
    EXPECT_EQ(named, (std::set<int>{1001, 1002, 1003, 1004}));
}

// ---- Dialog templates ------------------------------------------------------------------------

LRESULT CALLBACK PlainWndProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    return ::DefWindowProcW(window, message, wp, lp);
}

// The numeric box gives itself a client edge; so does its stand-in, for the screenshots.
LRESULT CALLBACK NumboxStandInProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE arrives before the client area is first calculated, so the edge is already taken
    // into account there. The call replaces the whole extended style, not just one bit.
    if (message == WM_NCCREATE) {
        ::SetWindowLongPtrW(window, GWL_EXSTYLE, WS_EX_CLIENTEDGE);
    }
    return ::DefWindowProcW(window, message, wp, lp);
}

// Stands in for the numeric box so templates that name its class can be created.
void RegisterStandIns() {
    // The classes stay registered for the whole process, and registering a name a second time
    // would fail, so later calls return at once.
    static bool done = false;
    if (done) return;
    done = true;
    // The templates use ComboBoxEx and progress controls, whose classes exist only after the
    // common controls library has registered them.
    INITCOMMONCONTROLSEX init = {sizeof init, ICC_STANDARD_CLASSES | ICC_USEREX_CLASSES | ICC_PROGRESS_CLASS |
                                                  ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&init);
    WNDCLASSW numbox = {};
    // The dialogs are created with the resource library's handle as their instance, while this
    // class is registered by the test program. CS_GLOBALCLASS lets the class be found across
    // modules; without it the creation of templates that name it would fail.
    numbox.style = CS_GLOBALCLASS;
    numbox.lpfnWndProc = NumboxStandInProc;
    numbox.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    numbox.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    numbox.lpszClassName = L"QUV60_Numbox";
    ::RegisterClassW(&numbox);
    WNDCLASSW host = numbox;
    // The host is created with the executable's own handle, so it needs no global class. The other
    // fields copied from numbox, such as the cursor, are kept.
    host.style = 0;
    host.lpfnWndProc = PlainWndProc;
    host.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    host.lpszClassName = L"ResourceTestHost";
    ::RegisterClassW(&host);
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM lp) {
    // TRUE lets the dialog manager set the initial focus.
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_DRAWITEM) {
        // Owner-drawn controls show a plain sunken face, so screenshots show where they are.
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        RECT r = item->rcItem;
        ::FillRect(item->hDC, &r, ::GetSysColorBrush(COLOR_WINDOW));
        ::DrawEdge(item->hDC, &r, EDGE_SUNKEN, BF_RECT);
        return TRUE;
    }
    return FALSE;
}

// Owns the windows of one created template. Both members may stay null, so a half-finished
// creation is cleaned up too. Pass it by reference: a copy would destroy the same windows again in
// its own destructor.
struct Dialog {
    HWND host = nullptr;
    HWND window = nullptr;
    ~Dialog() {
        // The dialog goes before its host. Destroying the host first would destroy the child with
        // it and leave this handle stale.
        if (window) ::DestroyWindow(window);
        if (host) ::DestroyWindow(host);
    }
};

// Returns a pointer into the library's resource data, or null when the dialog does not exist.
// There is nothing to free.
const DLGTEMPLATE* Template(HMODULE module, UINT id) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    return found ? static_cast<const DLGTEMPLATE*>(::LockResource(::LoadResource(module, found))) : nullptr;
}

// The style a DIALOGEX template asks for: its fourth DWORD.
DWORD TemplateStyle(HMODULE module, UINT id) {
    const DLGTEMPLATE* tmpl = Template(module, id);
    // An extended template starts with two WORDs (version and signature), the help id and the
    // extended style, so the style is at byte 12, index 3. This holds only for DIALOGEX; a plain
    // DIALOG template begins with its style.
    return tmpl ? reinterpret_cast<const DWORD*>(tmpl)[3] : 0;
}

// Creates a template; child templates (pages, file-dialog parts) get a host window.
void CreateTemplate(HMODULE module, UINT id, Dialog& d) {
    RegisterStandIns();
    const DLGTEMPLATE* tmpl = Template(module, id);
    ASSERT_NE(tmpl, nullptr) << "dialog " << id;
    DWORD style = TemplateStyle(module, id);
    // A template with WS_CHILD cannot be created without a parent. For the others d.host stays
    // null and the dialog is a top-level window.
    if (style & WS_CHILD) {
        d.host = ::CreateWindowExW(0, L"ResourceTestHost", L"Host", WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN, 20, 20,
                                   700, 520, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(d.host, nullptr);
    }
    d.window = ::CreateDialogIndirectParamW(module, tmpl, d.host, PlainDialogProc, 0);
    ASSERT_NE(d.window, nullptr) << "dialog " << id << " error " << ::GetLastError();
    if (d.host) ::SetWindowTextW(d.host, (L"Template " + std::to_wstring(id)).c_str());
}

// Window class names are case-insensitive, so they are lowered here. Comparisons must therefore
// use lower-case names, as the class constants and control tables do.
std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    std::wstring s(name);
    for (wchar_t& ch : s) ch = static_cast<wchar_t>(std::towlower(ch));
    return s;
}

std::wstring TextOf(HWND window) {
    int length = ::GetWindowTextLengthW(window);
    // GetWindowTextW writes a terminating null, so the buffer has room for one more character,
    // which resize then cuts off again.
    std::wstring text(length + 1, L'\0');
    ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(length);
    return text;
}

LONG StyleOf(HWND window) { return static_cast<LONG>(::GetWindowLongPtrW(window, GWL_STYLE)); }

// The rectangle a control shows, in the dialog's client coordinates. Drop-down lists count
// with their closed height (their template height includes the list).
RECT ShownRect(HWND dialog, HWND control) {
    HWND measured = control;
    if (ClassOf(control) == L"comboboxex32") {
        // The outer ComboBoxEx window keeps the template's full height; the inner combo box is the
        // part that is seen, so that one is measured.
        HWND inner = reinterpret_cast<HWND>(::SendMessageW(control, CBEM_GETCOMBOCONTROL, 0, 0));
        if (inner) measured = inner;
    }
    RECT r;
    ::GetWindowRect(measured, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool IsGroupBox(HWND control) {
    // The button types are numbers in the low bits, not separate flags, so the masked value is
    // compared whole. Testing single bits would also match check boxes and radio buttons.
    return ClassOf(control) == L"button" && (StyleOf(control) & BS_TYPEMASK) == BS_GROUPBOX;
}

// Shared edges count as inside, so a control may touch the border of the client area.
bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Right and bottom edges are exclusive: a control that ends at x = 50 and another that starts at x
// = 50 do not overlap.
bool Overlap(const RECT& a, const RECT& b) {
    RECT both;
    return ::IntersectRect(&both, &a, &b) != FALSE;
}

// Lists only the direct children, in Z order, which for a new dialog is the order of the template.
// Windows inside a control, such as the edit field of a combo box, are not included.
std::vector<HWND> Controls(HWND dialog) {
    std::vector<HWND> out;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        out.push_back(child);
    return out;
}

// Measures text in the control's own font without drawing it. With DT_WORDBREAK the given width is
// the wrapping width and the height grows. With DT_SINGLELINE the rectangle widens to the text, so
// callers may pass a width of 0.
SIZE TextExtent(HWND control, const std::wstring& text, UINT format, int width) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT r = {0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_CALCRECT);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return {r.right - r.left, r.bottom - r.top};
}

// Whether the control's text shows whole; explains the failure otherwise.
std::string TextFits(HWND control) {
    std::wstring text = TextOf(control);
    if (text.empty()) return "";
    RECT client;
    ::GetClientRect(control, &client);
    int width = client.right, height = client.bottom;
    std::wstring cls = ClassOf(control);
    LONG style = StyleOf(control);
    char why[160] = "";
    if (cls == L"static") {
        LONG type = style & SS_TYPEMASK;
        // Only text types are measured. Icons, bitmaps, frames and owner-drawn statics do not show
        // their window text in this way.
        if (type != SS_LEFT && type != SS_RIGHT && type != SS_CENTER && type != SS_LEFTNOWORDWRAP) return "";
        // Statics with an ellipsis style shorten their own text, so a text that is too long is
        // expected there.
        if (style & (SS_PATHELLIPSIS | SS_ENDELLIPSIS | SS_WORDELLIPSIS)) return "";
        UINT format = (type == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK) | DT_EXPANDTABS |
                      ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        SIZE need = TextExtent(control, text, format, width);
        if (need.cx <= width && need.cy <= height) return "";
        std::snprintf(why, sizeof why, "static needs %ldx%ld, has %dx%d", need.cx, need.cy, width, height);
    } else if (cls == L"button") {
        LONG type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW || (style & BS_ICON)) return "";
        // Measured with prefix handling on, so the ampersand of a mnemonic adds no width.
        SIZE need = TextExtent(control, text, DT_SINGLELINE, 0);
        int room = width;
        if (type == BS_GROUPBOX) {
            room -= 16;
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                   type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
            // The box and its gap take space from the text. With a check mark 13 pixels wide, a
            // control 100 pixels wide leaves 100 - 13 - 6 = 81 for the text.
            room -= ::GetSystemMetrics(SM_CXMENUCHECK) + 6;
        } else {
            room -= 8;
        }
        // A group box's height belongs to its frame and says nothing about the room for its
        // caption, so only its width is compared.
        if (need.cx <= room && (type == BS_GROUPBOX || need.cy <= height)) return "";
        std::snprintf(why, sizeof why, "button text needs %ldx%ld, has %dx%d", need.cx, need.cy, room, height);
    } else if (cls == L"edit") {
        // An edit field shows ampersands as they are, hence DT_NOPREFIX. Only the width is
        // compared, with 4 pixels added for the margins.
        SIZE need = TextExtent(control, text, DT_SINGLELINE | DT_NOPREFIX, 0);
        if (need.cx + 4 <= width) return "";
        std::snprintf(why, sizeof why, "edit text needs %ld, has %d", need.cx + 4, width);
    } else {
        return "";
    }
    // Cuts each character to one byte. This serves the failure message only; characters outside
    // ASCII will not read correctly there.
    std::string narrow(text.begin(), text.end());
    return std::string(why) + " for \"" + narrow + "\"";
}

// The widest of the texts a drop-down list will hold must fit its closed face.
void ExpectListFits(HWND dialog, int id, const std::vector<std::wstring>& items, int imageWidth = 0) {
    HWND control = ::GetDlgItem(dialog, id);
    ASSERT_NE(control, nullptr) << "control " << id;
    RECT r = ShownRect(dialog, control);
    // Room for text in the closed list: its width less the arrow button, as wide as a scroll bar,
    // 8 pixels of margin and the item's image. For 120 pixels, a 16-pixel arrow and an image width
    // of 20 that is 120 - 16 - 8 - 20 = 76.
    int room = (r.right - r.left) - ::GetSystemMetrics(SM_CXVSCROLL) - 8 - imageWidth;
    for (const std::wstring& item : items) {
        SIZE need = TextExtent(control, item, DT_SINGLELINE | DT_NOPREFIX, 0);
        EXPECT_LE(need.cx, room) << "control " << id << " item \"" << std::string(item.begin(), item.end()) << "\"";
    }
}

// Returns the lower-case letter after the first single ampersand, or 0 if there is none. A double
// ampersand is a literal one and is skipped as a pair: "Save && &Exit" gives 'e'. An ampersand at
// the very end marks nothing.
char Mnemonic(const std::wstring& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&') continue;
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::towlower(text[i + 1]));
    }
    return 0;
}

// Checks every control of a created dialog: inside the client area, no overlaps, texts fit,
// mnemonics unique.
void ExpectCleanLayout(UINT id, HWND dialog) {
    RECT client;
    ::GetClientRect(dialog, &client);
    std::vector<HWND> controls = Controls(dialog);
    ASSERT_FALSE(controls.empty()) << "dialog " << id;
    std::map<char, int> mnemonics;
    for (HWND control : controls) {
        int cid = ::GetDlgCtrlID(control);
        // Position, text and mnemonic are checked for hidden controls as well; only the overlap
        // check further down leaves them out.
        RECT r = ShownRect(dialog, control);
        EXPECT_TRUE(Contains(client, r)) << "dialog " << id << " control " << cid << " lies outside the client area";
        std::string fit = TextFits(control);
        EXPECT_EQ(fit, "") << "dialog " << id << " control " << cid;
        std::wstring text = TextOf(control);
        // A static with SS_NOPREFIX shows its ampersands as text, so they mark no mnemonic.
        bool prefix = !(ClassOf(control) == L"static" && (StyleOf(control) & SS_NOPREFIX));
        if (char m = prefix ? Mnemonic(text) : 0) {
            // A new letter starts at 0, and the post-increment returns the count before this
            // control. The first use compares 0 with 0; a second use gives 1 and fails.
            EXPECT_EQ(mnemonics[m]++, 0) << "dialog " << id << " repeats the mnemonic '" << m << "'";
        }
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        // Reads the control's own style bit. IsWindowVisible also asks the parents, and a page's
        // host has not been shown yet at this point, so it would call these controls hidden.
        if (!(StyleOf(controls[i]) & WS_VISIBLE)) continue;
        // Starting at i + 1 compares each pair once and no control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (!(StyleOf(controls[j]) & WS_VISIBLE)) continue;
            RECT a = ShownRect(dialog, controls[i]), b = ShownRect(dialog, controls[j]);
            if (!Overlap(a, b)) continue;
            bool aGroup = IsGroupBox(controls[i]), bGroup = IsGroupBox(controls[j]);
            // An overlap is accepted only when exactly one of the two is a group box and it holds
            // the other completely. A control that sticks out of its group box fails, and so do
            // two group boxes that overlap or nest.
            if (aGroup != bGroup && (aGroup ? Contains(a, b) : Contains(b, a))) continue;
            ADD_FAILURE() << "dialog " << id << ": controls " << ::GetDlgCtrlID(controls[i]) << " and "
                          << ::GetDlgCtrlID(controls[j]) << " overlap";
        }
    }
}

// Shows the dialog and saves what the screen shows of it as a BMP in the build folder.
void SaveScreenshot(UINT id, const Dialog& d) {
    HWND shown = d.host ? d.host : d.window;
    if (d.host) {
        RECT r;
        ::GetWindowRect(d.window, &r);
        // Works out the host's outer size from the page's size. The 16 pixels added below leave a
        // margin of 8 on each side, matching the page's position at (8, 8).
        RECT frame = {0, 0, r.right - r.left, r.bottom - r.top};
        ::AdjustWindowRectEx(&frame, StyleOf(d.host), FALSE, 0);
        ::SetWindowPos(d.host, HWND_TOPMOST, 20, 20, frame.right - frame.left + 16, frame.bottom - frame.top + 16,
                       SWP_SHOWWINDOW);
        ::SetWindowPos(d.window, nullptr, 8, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    } else {
        ::SetWindowPos(d.window, HWND_TOPMOST, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    }
    ::RedrawWindow(shown, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    // Gives the windows at least 20 x 5 = 100 ms and handles their messages meanwhile, so that
    // painting has a chance to finish. The picture is copied from the screen, so anything not yet
    // painted would be absent from it.
    for (int i = 0; i < 20; ++i) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::Sleep(5);
    }
    RECT r;
    ::GetWindowRect(shown, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    // A positive height makes the rows run from bottom to top, the order in which a BMP file
    // stores them, so the bits can be written out unchanged.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
    void* bits = nullptr;
    // A DIB section gives direct access to the pixels through bits. GdiFlush after the copy is
    // needed because GDI may batch drawing calls and the memory is read without GDI.
    HBITMAP bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    std::wstring folder = ExeFolder() + L"resource_shots";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\dialog_" + std::to_wstring(id) + L".bmp";
    FILE* file = _wfopen(path.c_str(), L"wb");
    // If the file cannot be opened, the picture is skipped without failing the test.
    if (file) {
        // BMP rows are padded to a multiple of four bytes: a width of 101 needs 303 bytes and
        // takes 304. CreateDIBSection uses the same padding, so one write covers the whole image.
        DWORD row = ((w * 3 + 3) & ~3u), image = row * h;
        // The file header holds the BMP signature, the total size, and the offset of the pixels,
        // which follow directly after the two headers.
        BITMAPFILEHEADER fh = {0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + image), 0, 0,
                               static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
        std::fwrite(&fh, sizeof fh, 1, file);
        std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, file);
        std::fwrite(bits, image, 1, file);
        std::fclose(file);
    }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    ::ShowWindow(shown, SW_HIDE);
}

// The role decides which style bits ExpectRole demands. kAny demands none, so such a control is
// checked only for existence and class.
enum Kind { kAny, kOwnerDraw, kIconButton, kRadioFirst, kRadio, kCheck, kDropList, kPush, kDefault };

struct ControlCase {
    int id;
    const wchar_t* cls;  // lower case
    Kind kind;
};

struct DialogCase {
    UINT id;
    std::vector<ControlCase> controls;
};

const wchar_t kButton[] = L"button";
const wchar_t kStatic[] = L"static";
const wchar_t kEdit[] = L"edit";
const wchar_t kCombo[] = L"combobox";
const wchar_t kComboEx[] = L"comboboxex32";
const wchar_t kNumbox[] = L"quv60_numbox";

// The controls each dialog's code works with, by id, class and role.
const DialogCase kDialogs[] = {
    {1, {{1726, kEdit, kAny}, {IDOK, kButton, kDefault}, {IDCANCEL, kButton, kPush}}},
    {2,
     {{1609, kNumbox, kAny},     {1613, kButton, kRadio},   {1614, kButton, kRadioFirst},
      {1615, kStatic, kAny},     {1719, kCombo, kDropList}, {1720, kButton, kCheck},
      {1721, kEdit, kAny},       {1722, kButton, kCheck},   {1750, kButton, kCheck},
      {1751, kButton, kOwnerDraw}, {1752, kButton, kCheck}}},
    {3,
     {{1300, kStatic, kOwnerDraw}, {1636, kCombo, kDropList}, {1637, kCombo, kDropList},
      {1701, kButton, kPush},      {1703, kCombo, kDropList}, {1708, kButton, kIconButton},
      {1710, kButton, kIconButton}, {1711, kButton, kRadioFirst}, {1712, kButton, kRadio},
      {1713, kButton, kRadio},     {1800, kButton, kCheck},   {1801, kButton, kOwnerDraw},
      {1802, kStatic, kAny}}},
    {4,
     {{1606, kButton, kCheck}, {1608, kComboEx, kDropList}, {1631, kButton, kIconButton},
      {1655, kCombo, kDropList}, {1656, kEdit, kAny}, {1715, kButton, kPush}, {1716, kButton, kCheck},
      {1717, kButton, kCheck}, {1718, kButton, kCheck}, {1803, kButton, kCheck}}},
    {5,
     {{1611, kButton, kRadioFirst}, {1612, kButton, kRadio}, {1657, kButton, kCheck},
      {1658, kButton, kCheck},      {1714, kComboEx, kDropList}, {1727, kNumbox, kAny},
      {1728, kNumbox, kAny},        {1729, kCombo, kDropList}, {1730, kNumbox, kAny},
      {1731, kNumbox, kAny},        {1732, kNumbox, kAny}}},
    {7, {{1601, kStatic, kAny}, {IDOK, kButton, kDefault}}},
    {8, {{1761, kNumbox, kAny}, {1610, kCombo, kDropList}, {1760, kButton, kCheck}}},
    {9,
     {{1761, kNumbox, kAny}, {1762, kNumbox, kAny}, {1763, kNumbox, kAny}, {1610, kCombo, kDropList},
      {1760, kButton, kCheck}}},
    {10,
     {{1649, kButton, kCheck}, {1650, kButton, kCheck}, {1638, kButton, kCheck}, {1651, kButton, kOwnerDraw},
      {1652, kStatic, kAny}}},
    {11, {{1707, kEdit, kAny}, {1709, kButton, kDefault}, {IDCANCEL, kButton, kPush}}},
    {12,
     {{1659, kButton, kCheck}, {1660, kStatic, kAny}, {1632, kStatic, kAny}, {IDOK, kButton, kDefault},
      {IDCANCEL, kButton, kPush}}},
    {13, {{1653, kButton, kCheck}, {IDOK, kButton, kDefault}, {IDCANCEL, kButton, kPush}}},
    {14,
     {{1693, kButton, kCheck}, {1694, kButton, kCheck}, {1695, kButton, kCheck}, {1699, kButton, kCheck},
      {1770, kButton, kCheck}}},
    {15, {{1698, kButton, kCheck}, {IDOK, kButton, kDefault}, {IDCANCEL, kButton, kPush}}},
    {16,
     {{1501, L"msctls_progress32", kAny}, {1502, kStatic, kAny}, {1503, kStatic, kAny},
      {IDCANCEL, kButton, kPush}}},
    {17, {{28844, kStatic, kAny}, {IDOK, kButton, kDefault}, {IDCANCEL, kButton, kPush}}},
    {8898,
     {{1001, kStatic, kAny}, {1002, kEdit, kAny}, {1003, kStatic, kAny}, {1004, kStatic, kAny},
      {1005, kStatic, kAny}, {1006, kStatic, kAny}, {1007, kStatic, kAny}, {1008, kStatic, kAny},
      {IDOK, kButton, kDefault}, {IDCANCEL, kButton, kPush}, {IDHELP, kButton, kPush}}},
};

void ExpectRole(UINT dialog, HWND control, const ControlCase& c) {
    LONG style = StyleOf(control);
    // Has a meaning only for buttons. Statics and combo boxes keep other values in these low bits
    // and are judged by their own masks below.
    LONG type = style & BS_TYPEMASK;
    switch (c.kind) {
    case kOwnerDraw:
        if (std::wstring(c.cls) == kStatic)
            EXPECT_EQ(style & SS_TYPEMASK, SS_OWNERDRAW) << "dialog " << dialog << " control " << c.id;
        else
            EXPECT_EQ(type, BS_OWNERDRAW) << "dialog " << dialog << " control " << c.id;
        break;
    case kIconButton: EXPECT_TRUE(style & BS_ICON) << "dialog " << dialog << " control " << c.id; break;
    // The first radio button must start the group with WS_GROUP, then falls through because it
    // must be an automatic radio button like the rest.
    case kRadioFirst:
        EXPECT_TRUE(style & WS_GROUP) << "dialog " << dialog << " control " << c.id;
        [[fallthrough]];
    case kRadio: EXPECT_EQ(type, BS_AUTORADIOBUTTON) << "dialog " << dialog << " control " << c.id; break;
    case kCheck: EXPECT_EQ(type, BS_AUTOCHECKBOX) << "dialog " << dialog << " control " << c.id; break;
    // The two low bits of a combo box hold its kind: simple is 1, drop-down is 2 and drop-down
    // list is 3. Comparing both bits rules out the kind with an editable field.
    case kDropList: EXPECT_EQ(style & 3, CBS_DROPDOWNLIST) << "dialog " << dialog << " control " << c.id; break;
    case kPush: EXPECT_EQ(type, BS_PUSHBUTTON) << "dialog " << dialog << " control " << c.id; break;
    case kDefault: EXPECT_EQ(type, BS_DEFPUSHBUTTON) << "dialog " << dialog << " control " << c.id; break;
    case kAny: break;
    }
}

// The texts the program puts into controls at run time, so their fit is measured too.
void FillRunTimeTexts(UINT id, HWND dialog) {
    auto set = [&](int control, const std::wstring& text) { ::SetDlgItemTextW(dialog, control, text.c_str()); };
    switch (id) {
    // Builds "Shift + Ctrl + F11" from the library's own strings.
    case 1: set(1726, String(28721) + String(28722) + String(28734)); break;
    // Two texts can appear in this control; the one with more characters is measured.
    case 7: set(1601, String(28741).size() > String(28742).size() ? String(28741) : String(28742)); break;
    case 12:
        set(1660, String(28831));
        set(1632, String(28832));
        break;
    case 16:
        set(1502, String(28673) + L"c:\\users\\someone\\documents\\captures\\animations\\movie001.avi");
        set(1503, L"100%");
        break;
    case 17: {
        std::wstring format = String(28837);
        wchar_t text[512];
        // Large numbers stand for the widest case. The three %d in string 28837 must match these
        // arguments, which the string test checks. _snwprintf adds no terminator when the text
        // fills the buffer, so the last element is set to null afterwards.
        _snwprintf(text, 512, format.c_str(), 32767, 32767, 2000000000);
        text[511] = 0;
        set(28844, text);
        break;
    }
    case 8898:
        for (int control : {1001, 1003, 1004}) set(control, L"999999.99");
        for (int control : {1005, 1006, 1007, 1008}) set(control, L"pixels");
        set(1002, L"999999.99");
        break;
    default: break;
    }
}

TEST(ResourceDialogs, EveryTemplateHasItsControlsAndACleanLayout) {
    for (const DialogCase& c : kDialogs) {
        Dialog d;
        CreateTemplate(Ui(), c.id, d);
        // CreateTemplate has already recorded the failure; going on lets the remaining dialogs
        // still be checked.
        if (!d.window) continue;
        for (const ControlCase& control : c.controls) {
            HWND window = ::GetDlgItem(d.window, control.id);
            ASSERT_NE(window, nullptr) << "dialog " << c.id << " control " << control.id;
            EXPECT_EQ(ClassOf(window), control.cls) << "dialog " << c.id << " control " << control.id;
            ExpectRole(c.id, window, control);
        }
        // Must come before the layout check and the screenshot, or both would see the template's
        // initial texts in place of these.
        FillRunTimeTexts(c.id, d.window);
        ExpectCleanLayout(c.id, d.window);
        SaveScreenshot(c.id, d);
    }
}

// Radios the pages exchange as one value: the group runs from its first button to the next
// control with WS_GROUP, and holds exactly the page's radios in order.
TEST(ResourceDialogs, RadioGroupsHoldExactlyTheirButtons) {
    struct GroupCase {
        UINT dialog;
        std::vector<int> radios;
    };
    // Radios are listed in window order, not by number: in dialog 2, button 1614 comes before
    // 1613.
    const GroupCase groups[] = {{3, {1711, 1712, 1713}}, {2, {1614, 1613}}, {5, {1611, 1612}}};
    for (const GroupCase& g : groups) {
        Dialog d;
        CreateTemplate(Ui(), g.dialog, d);
        ASSERT_NE(d.window, nullptr);
        HWND first = ::GetDlgItem(d.window, g.radios.front());
        ASSERT_NE(first, nullptr);
        std::vector<int> found;
        for (HWND w = first; w; w = ::GetWindow(w, GW_HWNDNEXT)) {
            // The first button carries WS_GROUP itself, so it is exempt; the next control with
            // that style begins another group and ends the walk.
            if (w != first && (StyleOf(w) & WS_GROUP)) break;
            // Asks the control itself whether it is a radio button. Other controls inside the
            // group are passed over without ending it.
            if (::SendMessageW(w, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) found.push_back(::GetDlgCtrlID(w));
        }
        EXPECT_EQ(found, g.radios) << "dialog " << g.dialog;
    }
}

TEST(ResourceDialogs, PagesShareOneSizeAndCarryTheirTabTexts) {
    struct PageCase {
        UINT id;
        const wchar_t* caption;
    };
    const PageCase pages[] = {
        {3, L"Source"}, {2, L"Activation"}, {5, L"Image"}, {4, L"Destination"}, {14, L"Options"}};
    SIZE first = {};
    for (const PageCase& page : pages) {
        Dialog d;
        CreateTemplate(Ui(), page.id, d);
        ASSERT_NE(d.window, nullptr);
        // The sheet reads the tab text from the template; the page window itself loses its
        // caption through DS_CONTROL.
        DWORD style = TemplateStyle(Ui(), page.id);
        EXPECT_TRUE(style & WS_CHILD);
        EXPECT_TRUE(style & DS_CONTROL);
        // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME. A plain test for non-zero
        // would accept a template with just one of them.
        EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
        EXPECT_EQ(TextOf(d.window), page.caption);
        RECT r;
        ::GetClientRect(d.window, &r);
        // Page 3 sets the size the others are compared with, so it must stay first in the list; a
        // page ahead of it would be compared with 0 x 0.
        if (page.id == 3) first = {r.right, r.bottom};
        EXPECT_EQ(r.right, first.cx) << "page " << page.id;
        EXPECT_EQ(r.bottom, first.cy) << "page " << page.id;
    }
}

TEST(ResourceDialogs, ListsShowTheirLongestItemsWhole) {
    Dialog source, activation, image;
    CreateTemplate(Ui(), 3, source);
    CreateTemplate(Ui(), 2, activation);
    CreateTemplate(Ui(), 5, image);
    // Needed because a failed ASSERT inside CreateTemplate does not end this test; the lists below
    // need the dialogs.
    ASSERT_TRUE(source.window && activation.window && image.window);
    std::vector<std::wstring> sources;
    for (UINT id : {28676u, 28675u, 28677u, 28678u, 28679u, 28680u, 28684u}) sources.push_back(String(id));
    wchar_t monitor[64];
    // Formats the numbered entry with a two-digit number, which takes more room than a single
    // digit. The last element is then set to null in case the text fills the buffer.
    _snwprintf(monitor, 64, String(28833).c_str(), 12);
    monitor[63] = 0;
    sources.push_back(monitor);
    ExpectListFits(source.window, 1636, sources);
    ExpectListFits(source.window, 1637, {String(28681), String(28682), String(28683)});
    ExpectListFits(source.window, 1703, {String(10980), String(10981)});
    std::vector<std::wstring> keys;
    for (UINT id : {28711u, 28716u, 28719u, 28734u, 28720u}) keys.push_back(String(id));
    ExpectListFits(activation.window, 1719, keys);
    std::vector<std::wstring> colours;
    for (UINT id = 28723; id <= 28727; ++id) colours.push_back(String(id));
    // The colour list draws an image before each text: 16 pixels for the image and 4 for the gap
    // are taken from the room.
    ExpectListFits(image.window, 1714, colours, 16 + 4);
}

TEST(ResourceDialogs, SplashTextDialogIsABorderlessPopup) {
    Dialog d;
    CreateTemplate(Library(L"tbqctlintl.dll"), IDD_SPLASH_TEXT, d);
    ASSERT_NE(d.window, nullptr);
    LONG style = StyleOf(d.window);
    EXPECT_TRUE(style & WS_POPUP);
    // Fails if a single one of these bits is set, so neither a thin border nor a sizing frame is
    // accepted.
    EXPECT_FALSE(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME));
    EXPECT_NE(::GetDlgItem(d.window, IDC_SPLASH_STATUS), nullptr);
}


// ---- Fonts ---------------------------------------------------------------------------------
// The layouts are measured in Tahoma, what "MS Shell Dlg" stands for; the test prefix gets
// Wine's Tahoma and Marlett when it is made. Without them the dialogs fall back to another face
// and caption buttons draw letters.

// The family a font really is: the outline metrics name the font file's own family, where
// GetTextFace only repeats the name asked for ("MS Shell Dlg").
std::wstring RealizedFamily(HFONT font) {
    std::wstring family;
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    // Asks for the size first, as the names stored behind the structure make its length vary. A
    // font without outlines gives 0, and the family then stays empty.
    UINT size = ::GetOutlineTextMetricsW(dc, 0, nullptr);
    // At least as large as the fixed structure, so the pointer below refers to enough memory even
    // when the size is 0.
    std::vector<char> buffer(std::max<UINT>(size, sizeof(OUTLINETEXTMETRICW)));
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (size && ::GetOutlineTextMetricsW(dc, size, metrics)) {
        // otmpFamilyName is declared as a pointer but holds an offset in bytes from the start of
        // the structure. It is checked against the size before it is added to the buffer's
        // address.
        auto offset = reinterpret_cast<UINT_PTR>(metrics->otmpFamilyName);
        if (offset > 0 && offset < size) family = reinterpret_cast<const wchar_t*>(buffer.data() + offset);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return family;
}

HFONT FontOf(HWND window) { return reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)); }

TEST(ResourceFonts, TemplatesDrawInTahomaWithItsBaseUnits) {
    struct FontCase {
        const wchar_t* library;
        UINT id;
        int control;
    };
    // A page and a dialog (DS_SHELLFONT), and the splash text (DS_SETFONT).
    const FontCase cases[] = {
        {L"snarvintl.dll", 5, 1611}, {L"snarvintl.dll", 8898, 1002}, {L"tbqctlintl.dll", IDD_SPLASH_TEXT, IDC_SPLASH_STATUS}};
    for (const FontCase& c : cases) {
        Dialog d;
        CreateTemplate(Library(c.library), c.id, d);
        ASSERT_NE(d.window, nullptr) << "dialog " << c.id;
        EXPECT_EQ(RealizedFamily(FontOf(d.window)), L"Tahoma") << "dialog " << c.id;
        EXPECT_EQ(RealizedFamily(FontOf(::GetDlgItem(d.window, c.control))), L"Tahoma") << "dialog " << c.id;
        // Tahoma 8's base units: the templates' sizes in pixels follow from them.
        RECT units = {0, 0, 4, 8};
        ::MapDialogRect(d.window, &units);
        // Four horizontal and eight vertical dialog units equal one base unit each, so mapping {4,
        // 8} returns the base units themselves: 6 x 13 pixels. A template width of 100 units thus
        // becomes 100 x 6 / 4 = 150 pixels.
        EXPECT_EQ(units.right, 6) << "dialog " << c.id;
        EXPECT_EQ(units.bottom, 13) << "dialog " << c.id;
    }
}

// Whether a drawn close button shows a cross: the glyph's ink (button-text pixels inside the
// button's two-pixel edge) reaches the four corners and the middle of its box, and the middles
// of the box's sides hold less of it than any corner. A letter leaves a corner empty.
bool ShowsCross(const testsupport::Pixels& button) {
    const COLORREF text = ::GetSysColor(COLOR_BTNTEXT);
    // A COLORREF keeps red in its lowest byte, while the bitmap's pixels keep blue there, so the
    // channels are put in the bitmap's order before comparing.
    const uint32_t ink = (GetRValue(text) << 16) | (GetGValue(text) << 8) | GetBValue(text);
    // The box starts inside out, so the first ink pixel sets all four sides. If none is found,
    // right stays -1.
    int left = button.width, top = button.height, right = -1, bottom = -1;
    for (int y = 2; y < button.height - 2; ++y)
        for (int x = 2; x < button.width - 2; ++x)
            if ((button.at(x, y) & 0xFFFFFF) == ink) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    const int w = right - left + 1, h = bottom - top + 1;
    // Without ink there is no box, and one narrower or lower than three pixels cannot fill three
    // columns or rows. This also keeps w and h positive for the divisions below.
    if (right < 0 || w < 3 || h < 3) return false;
    int cells[3][3] = {};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if ((button.at(x, y) & 0xFFFFFF) == ink) ++cells[(y - top) * 3 / h][(x - left) * 3 / w];
    const int corner = std::min({cells[0][0], cells[0][2], cells[2][0], cells[2][2]});
    const int side = std::max({cells[0][1], cells[1][0], cells[1][2], cells[2][1]});
    // Compares the emptiest corner with the fullest side. Two thin diagonals in a 9 x 9 box put 3
    // pixels in each corner, 5 in the middle and none in the sides, so they pass. A solid block
    // has 9 everywhere and fails, because its sides are not below its corners.
    return corner > 0 && cells[1][1] > 0 && side < corner;
}

// The close button as the system draws it (the caption's frame code draws the same face).
testsupport::Pixels DrawnCloseButton(int width, int height) {
    void* bits = nullptr;
    HBITMAP dib = testsupport::CreateDib32(width, height, &bits);
    HDC dc = ::CreateCompatibleDC(nullptr);
    // The bitmap is taken out of the DC again before it is read and deleted, since GDI does not
    // delete a bitmap that is still selected.
    HGDIOBJ old = ::SelectObject(dc, dib);
    RECT r = {0, 0, width, height};
    ::DrawFrameControl(dc, &r, DFC_CAPTION, DFCS_CAPTIONCLOSE);
    ::GdiFlush();
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    testsupport::Pixels pixels = testsupport::ReadBitmap(dib);
    ::DeleteObject(dib);
    return pixels;
}

TEST(ResourceFonts, CaptionCloseButtonShowsTheMarlettCross) {
    LOGFONTW marlett = {};
    // A negative height asks for the height of the characters, not of the line cell. The symbol
    // character set is needed as well, because the font mapper may otherwise choose another face
    // for a symbol font.
    marlett.lfHeight = -12;
    marlett.lfCharSet = SYMBOL_CHARSET;
    wcscpy(marlett.lfFaceName, L"Marlett");
    HFONT font = ::CreateFontIndirectW(&marlett);
    EXPECT_EQ(RealizedFamily(font), L"Marlett");
    ::DeleteObject(font);

    // The button is smaller than the system's caption button metrics: metrics of 18 x 18 give 16 x
    // 14. The size must equal that of the button in a real caption, because the search below
    // compares pixel by pixel without scaling.
    const int width = ::GetSystemMetrics(SM_CXSIZE) - 2, height = ::GetSystemMetrics(SM_CYSIZE) - 4;
    testsupport::Pixels button = DrawnCloseButton(width, height);
    ASSERT_EQ(button.width, width);
    EXPECT_TRUE(ShowsCross(button));

    // A real dialog's caption shows that face in its top right corner.
    Dialog d;
    CreateTemplate(Ui(), 8898, d);
    ASSERT_NE(d.window, nullptr);
    ::SetWindowPos(d.window, HWND_TOPMOST, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::RedrawWindow(d.window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    RECT window;
    ::GetWindowRect(d.window, &window);
    // The area searched is three buttons wide and somewhat higher than one, so the button's exact
    // offset from the window's corner need not be known.
    const int cornerWidth = 3 * ::GetSystemMetrics(SM_CXSIZE), cornerHeight = ::GetSystemMetrics(SM_CYSIZE) + 12;
    bool found = false;
    // The caption is painted when the dialog has drawn its frame; wait for it with a bound.
    for (DWORD start = ::GetTickCount(); !found && ::GetTickCount() - start < 5000;) {
        // Lets the dialog handle its messages before each new copy of the screen.
        testsupport::PumpMessages(20);
        HDC screen = ::GetDC(nullptr);
        void* bits = nullptr;
        HBITMAP dib = testsupport::CreateDib32(cornerWidth, cornerHeight, &bits);
        HDC dc = ::CreateCompatibleDC(screen);
        HGDIOBJ old = ::SelectObject(dc, dib);
        ::BitBlt(dc, 0, 0, cornerWidth, cornerHeight, screen, window.right - cornerWidth, window.top, SRCCOPY);
        ::GdiFlush();
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::ReleaseDC(nullptr, screen);
        testsupport::Pixels corner = testsupport::ReadBitmap(dib);
        ::DeleteObject(dib);
        // Tries each position where the whole button fits in the copy. An area of 54 x 30 and a
        // button of 16 x 14 give 39 x 17 positions. The bounds keep the pixel reads below inside
        // the picture.
        for (int top = 0; !found && top + height <= corner.height; ++top)
            for (int left = 0; !found && left + width <= corner.width; ++left) {
                bool same = true;
                // Leaves out the two-pixel edge, so only the face and its glyph have to match, and
                // stops at the first difference. The top byte of a pixel is masked off because it
                // carries no colour.
                for (int y = 2; same && y < height - 2; ++y)
                    for (int x = 2; same && x < width - 2; ++x)
                        same = (corner.at(left + x, top + y) & 0xFFFFFF) == (button.at(x, y) & 0xFFFFFF);
                found = same;
            }
    }
    EXPECT_TRUE(found) << "the dialog's caption shows no close button drawn as the system draws it";
}

}  // namespace
