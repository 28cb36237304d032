// The message windows' arithmetic and data, without windows: the resource center's parameter
// forms and its XML read back by MSXML, the push page's URL and the bubble's corner, the
// archive's body-size search over the front object's answers.

#include <gtest/gtest.h>

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/resource_center_data.h>
#include <win/com.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads a null pointer as empty text, so results can be compared directly; a parameter that is
// absent and one stored empty look the same through it.
std::wstring Str(const wchar_t* text) { return text ? text : L""; }

// Parts without a name are named by their position. In " a || c |d" the empty second part still
// takes up its place, so c becomes msgid and not subtypelevel2.
TEST(ResourceCenterData, ParsesThePositionalAndTheNamedForm) {
    const struct {
        const wchar_t* text;
        // Just the listed names are looked up; parts that should give nothing, such as "=nameless"
        // and "noequals", are left out of the map.
        std::map<std::wstring, std::wstring> expected;
    } cases[] = {
        {L"a|b|c", {{L"subtypelevel1", L"a"}, {L"subtypelevel2", L"b"}, {L"msgid", L"c"}}},
        {L" a || c |d", {{L"subtypelevel1", L"a"}, {L"msgid", L"c"}}},
        {L"name=\"x\"|other=y", {{L"name", L"x"}, {L"other", L"y"}}},
        {L"q=\"|=nameless|noequals|e=", {{L"q", L""}, {L"e", L""}}},
        {L"a=1=2||b=\"in \"side\"", {{L"a", L"1=2"}, {L"b", L"in \"side"}}},
        {L"ExtTabUrlParameters=a b%c", {{L"ExtTabUrlParameters", L"a%20b%25c"}}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
        CResourceCenterData data;
        data.ParseParameters(c.text);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(value, Str(data.GetValue(name.c_str()))) << name.c_str();
        if (c.expected.count(L"ExtTabUrlParameters")) continue;  // escaped again on the way back
        // The parameter text is parsed into a fresh object, and the XML of the two is compared, so
        // the round trip covers more than the names in the expected map.
        CResourceCenterData again;
        again.ParseParameters(data.ToParameterText());
        EXPECT_EQ(Str(data.ToXml()), Str(again.ToXml())) << "the parameter text is the named form's inverse";
    }
    CResourceCenterData data;
    // Null comes first, so the calls after it also show that the object is still usable.
    data.ParseParameters(nullptr);
    data.ParseParameters(L"width=100|Width=7");
    data.ParseParameters(L"width=\"200\"");
    EXPECT_EQ(L"200", Str(data.GetValue(L"width"))) << "a later value replaces an earlier one";
    EXPECT_EQ(L"7", Str(data.GetValue(L"Width"))) << "names are case-sensitive";
    EXPECT_EQ(L"", Str(data.GetValue(L"absent")));
}

TEST(ResourceCenterData, ItsXmlEscapesTheFiveCharactersAndReadsBackThroughMsxml) {
    win::ComApartment com;
    const std::wstring hostile = L"<a href=\"x\">Tom & 'Jerry'</a>";
    CResourceCenterData data;
    // The title holds the five characters that XML reserves, and the second name holds an
    // ampersand, so both attribute values and names are tried. The equals sign inside href stays
    // in the title because the first one already split name from value.
    data.ParseParameters((L"title=" + hostile + L"|n&me=v").c_str());
    const std::wstring xml = Str(data.ToXml());
    EXPECT_EQ(0u, xml.find(L"<rc_datas><rc_data name=\"")) << std::string(xml.begin(), xml.end());
    EXPECT_EQ(std::wstring::npos, xml.find(L"'Jerry'"));

    PCUXmlDocument document;
    ASSERT_EQ(0, CreateXmlDocument(document).GetCode());
    win::Bstr text(xml.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML returns S_FALSE, which is still a success code, for text it can't parse, so the
    // exact S_OK and the flag are both checked.
    ASSERT_EQ(S_OK, document->loadXML(text.get(), &loaded));
    ASSERT_EQ(VARIANT_TRUE, loaded);
    // Written out and parsed again, the file gives the same parameters.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path file = std::filesystem::path(temp) / L"ui_win_rc_datas.xml";
    // The file name is fixed, so a copy left by an earlier run must go before this one is written.
    std::filesystem::remove(file);
    ASSERT_EQ(0, SaveXmlDocument(document.get(), file.c_str()).GetCode());
    CResourceCenterData read;
    ASSERT_TRUE(read.ParseXml(file.c_str()));
    EXPECT_EQ(hostile, Str(read.GetValue(L"title")));
    EXPECT_EQ(L"v", Str(read.GetValue(L"n&me")));
    std::filesystem::remove(file);
    EXPECT_FALSE(read.ParseXml(file.c_str())) << "a missing file";
}

TEST(PushMessage, ThePageUrlCarriesIdSizeOptionAndDisplayType) {
    const struct {
        int type;
        bool option;
        const wchar_t* expected;
    } cases[] = {
        {1, true, L"C:\\wf\\push.htm?msgid=42&width=300&height=200&dnd=1&dsptype=bubble"},
        {2, false, L"C:\\wf\\push.htm?msgid=42&width=300&height=200&dnd=0&dsptype=popup"},
        {3, false, L"C:\\wf\\push.htm?msgid=42&width=300&height=200&dnd=0&dsptype=custom"},
    };
    for (const auto& c : cases) {
        // The dialog is never run: the URL and the sizes come from the constructor's arguments
        // alone. The URL keeps the message height of 200 while GetPageHeight gives 270.
        CPushMsgDlg dialog(nullptr, nullptr, 138, L"42", 300, 200, c.option, nullptr, c.type, nullptr);
        EXPECT_EQ(c.expected, Str(dialog.BuildPageURL(L"C:\\wf\\push.htm")));
        EXPECT_EQ(300, dialog.GetPageWidth());
        EXPECT_EQ(270, dialog.GetPageHeight()) << "the page is 70 pixels taller than the message";
        EXPECT_EQ(-1, dialog.GetDisplayDuration()) << "no time limit until one is set";
    }
}

// The margin is five percent of the area's own width and height, not of its right and bottom
// edges. For {100, 50, 1124, 818} the area is 1024 by 768, so x is 1124 - 10 - 51 = 1063 and y is
// 818 - 10 - 38 = 770. Five percent of 19 truncates to 0, which puts the last case right on the
// corner.
TEST(PushMessage, TheBubbleSitsAtTheWorkAreasCornerLessFivePercent) {
    const struct {
        RECT area;
        int width, height;
        POINT expected;
    } cases[] = {
        {{0, 0, 1920, 1040}, 300, 200, {1920 - 300 - 96, 1040 - 200 - 52}},
        {{100, 50, 1124, 818}, 10, 10, {1124 - 10 - 51, 818 - 10 - 38}},  // 51.2 and 38.4 truncated
        {{0, 0, 19, 19}, 0, 0, {19, 19}},
    };
    for (const auto& c : cases) {
        const POINT at = CPushMsgDlg::BubblePosition(c.area, c.width, c.height);
        EXPECT_EQ(c.expected.x, at.x);
        EXPECT_EQ(c.expected.y, at.y);
    }
}

// A front object with scripted messages: id -> body width and height ("" = unreadable).
class ArchiveFront : public CMessagingSystem {
public:
    bool GetMessageIdAt(const wchar_t*, int index, wchar_t* buffer, DWORD* size, bool unfiltered) override {
        // Recorded before the range check, so a request past the end of the list counts too.
        asked.push_back(index);
        // Once an unfiltered request arrives this turns false and stays false.
        filteredOnly = filteredOnly && !unfiltered;
        if (index >= static_cast<int>(bodies.size())) return false;
        wcscpy_s(buffer, *size, std::to_wstring(index + 1).c_str());
        return true;
    }
    bool GetContentAttribute(const wchar_t* id, const wchar_t* type, const wchar_t* attribute, wchar_t* buffer,
                             DWORD* size) override {
        if (Str(type) != L"body") return false;
        // Ids are the index plus one, so "1" leads back to bodies[0]; an id that was not handed
        // out makes at() throw.
        const auto& body = bodies.at(static_cast<size_t>(_wtoi(id) - 1));
        const std::wstring value = Str(attribute) == L"width" ? body.first : body.second;
        if (value.empty()) return false;
        wcscpy_s(buffer, *size, value.c_str());
        return true;
    }
    std::vector<std::pair<std::wstring, std::wstring>> bodies;
    std::vector<int> asked;
    bool filteredOnly = true;
};

TEST(MessageArchive, TheBodySizeIsTheFirstOfAtMostTwentyMessagesOfAUsableSize) {
    using Bodies = std::vector<std::pair<std::wstring, std::wstring>>;
    // 25 messages are more than the search may look at, so asking for index 20 would get an answer
    // and be noticed below.
    Bodies none(25, {L"10", L"10"});
    // A body needs both numbers to be large enough: {10, 400} is passed over. In the third case 30
    // by 5 is refused, the next message has no readable width, and its height of 40 joins the 30
    // kept from before to give 30 by 40.
    const struct {
        const char* name;
        Bodies bodies;
        SIZE expected;
    } cases[] = {
        {"first qualifies", {{L"300", L"200"}, {L"500", L"500"}}, {300, 200}},
        {"second qualifies", {{L"10", L"400"}, {L"250", L"150"}}, {250, 150}},
        {"unreadable keeps the earlier number", {{L"30", L"5"}, {L"", L"40"}}, {30, 40}},
        {"no messages", {}, {190, 190}},
        {"none of twenty qualifies", none, {190, 190}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* front = new ArchiveFront;
        front->bodies = c.bodies;
        {
            // The inner block ends the dialog's life before the test lets go of the front object,
            // whose records are read in between.
            CMsgArchiveDlg dialog(nullptr, 138, nullptr, front, nullptr, nullptr);
            const SIZE size = dialog.FindBodySize();
            EXPECT_EQ(c.expected.cx, size.cx);
            EXPECT_EQ(c.expected.cy, size.cy);
        }
        EXPECT_TRUE(front->filteredOnly);
        for (int index : front->asked) EXPECT_LT(index, 20) << "the 21st message is never looked at";
        front->Release();
    }
}

}  // namespace
