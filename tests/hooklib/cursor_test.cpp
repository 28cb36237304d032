// The selection cursors: which one the library sets for what lies under the cursor, the
// cursor it keeps for the program, and the resources it carries for them.

#include "selection_fixture.h"

#include <string>

using namespace hooktest;

namespace {

// Compares the handle from GetCursor with handles loaded by resource id, which works because
// LoadCursorW returns the same shared handle for the same resource. The tests arm a selection,
// send mouse input through the fixture, read the cursor after a move, and disarm. A separate test
// reads the cursor resources and the version block directly. The helpers look the library up by
// module name, so it has to be loaded in the process before they are called.
HMODULE Library() { return ::GetModuleHandleW(L"Snarvhk.dll"); }
HCURSOR LibraryCursor(int id) { return ::LoadCursorW(Library(), MAKEINTRESOURCEW(id)); }
HCURSOR SystemCursor(const wchar_t* id) { return ::LoadCursorW(nullptr, id); }

std::wstring VersionString(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    // With a null module this would return the path of the test program, so the version checks
    // also depend on the library being loaded.
    if (!::GetModuleFileNameW(Library(), path, MAX_PATH)) return {};
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    if (!size) return {};
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoW(path, 0, size, data.data())) return {};
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
    // The value points into data, so it is copied into the returned string before that buffer goes
    // away.
    return value;
}

}  // namespace

TEST(SelectionResources, TheLibraryCarriesItsFiveCursorsAndAVersionBlock) {
    for (int id : {129, 137, 138, 141, 142}) {
        SCOPED_TRACE(id);
        HCURSOR cursor = LibraryCursor(id);
        ASSERT_NE(cursor, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(cursor, &info));
        EXPECT_FALSE(info.fIcon);
        BITMAP mask{};
        ASSERT_TRUE(::GetObjectW(info.hbmMask, sizeof(mask), &mask));
        EXPECT_EQ(mask.bmWidth, 32);
        // The hot spot lies inside the cursor's 32 x 32 box.
        EXPECT_LT(info.xHotspot, 32u);
        EXPECT_LT(info.yHotspot, 32u);
        // GetIconInfo makes new bitmaps that the caller must delete. The colour one is null for a
        // monochrome cursor.
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
    }
    EXPECT_EQ(VersionString(L"OriginalFilename"), L"Snarvhk.dll");
    EXPECT_FALSE(VersionString(L"FileVersion").empty());
}

class SelectionCursorTest : public SelectionTest {};

TEST_F(SelectionCursorTest, ArmingKeepsTheCurrentCursorAndOtherSourcesGetItBack) {
    HCURSOR hand = SystemCursor(IDC_HAND);
    ::SetCursor(hand);
    ASSERT_TRUE(Arm(SourceWindow, false));
    EXPECT_EQ(Settings().SavedCursor, hand);
    ::SetCursor(SystemCursor(IDC_ARROW));
    // The arrow was set just before, so finding the hand afterwards shows that the move put the
    // saved cursor back.
    Move(Pt(300, 300));
    EXPECT_EQ(::GetCursor(), hand);
    Disarm();
    EXPECT_EQ(::GetCursor(), SystemCursor(IDC_ARROW));
}

TEST_F(SelectionCursorTest, RectangleCursorsFollowTheBox) {
    ASSERT_TRUE(Arm(SourceRectangle, true));
    Move(Pt(300, 300));
    EXPECT_EQ(::GetCursor(), LibraryCursor(129)) << "no selection yet";

    const RECT box = Rc(200, 200, 400, 350);
    Drag(Pt(box.left, box.top), {Pt(300, 260), Pt(box.right, box.bottom)});
    ASSERT_TRUE(TakeDone().empty()) << "the selection stays up in the box";

    Move(Pt(300, 280));
    EXPECT_EQ(::GetCursor(), LibraryCursor(138)) << "inside: a click takes it";
    Move(Pt(700, 600));
    EXPECT_EQ(::GetCursor(), LibraryCursor(137)) << "outside: a press starts over";
    struct HandleCase {
        int handle;
        const wchar_t* cursor;
    };
    // The numbers are CRectTracker handle ids: 0 top left, 1 top right, 5 right, 6 bottom. Each
    // one should show the sizing arrow for its own direction.
    for (HandleCase c : {HandleCase{0, IDC_SIZENWSE}, HandleCase{1, IDC_SIZENESW}, HandleCase{5, IDC_SIZEWE},
                         HandleCase{6, IDC_SIZENS}}) {
        SCOPED_TRACE(c.handle);
        Move(BoxHandleCentre(box, c.handle));
        EXPECT_EQ(::GetCursor(), SystemCursor(c.cursor));
    }
    Disarm();
}

TEST_F(SelectionCursorTest, FreehandShowsTheCloseCursorOnTheFirstVertexAndTheVertexCursorInTheBox) {
    ASSERT_TRUE(Arm(SourceFreehand, true));
    Click(Pt(200, 200));
    Click(Pt(400, 210));
    Move(Pt(201, 202));
    EXPECT_EQ(::GetCursor(), LibraryCursor(129)) << "two points cannot be closed into a shape yet";
    Click(Pt(380, 400));
    Move(Pt(202, 201));
    EXPECT_EQ(::GetCursor(), LibraryCursor(142));
    Move(Pt(206, 201));
    EXPECT_EQ(::GetCursor(), LibraryCursor(129)) << "4 pixels off the first vertex";

    Click(Pt(201, 199));  // closes the polygon; the box comes up
    ASSERT_TRUE(TakeDone().empty());
    // This is the second vertex, which also lies on the right edge of the bounds (200 to 400), so
    // the vertex cursor has to win there.
    Move(Pt(400, 210));
    EXPECT_EQ(::GetCursor(), LibraryCursor(141));
    Move(Pt(300, 280));
    EXPECT_EQ(::GetCursor(), LibraryCursor(138));
    Disarm();
}
