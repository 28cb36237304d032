// The placeholder front object: every operation answers what a front object without message
// data answers, and Release ends it.

#include <pcu/messaging_system.h>

#include <gtest/gtest.h>

// A single placeholder object is walked through its operations and each call is checked against a
// fixed answer. The answers vary with the call: pointers are null, yes/no questions false, and
// numbers 0, 1 or -1, so no one failure test fits them all. The calls that return text share one
// buffer and size, checked once at the end.
TEST(PlaceholderFrontObject, AnswersNotInitialisedEverywhere) {
    IMessagingSystem* ms = CreateMessagingSystem();
    ASSERT_NE(nullptr, ms);
    const RECT r = {0, 0, 100, 100};
    // Known text and a known size show later whether a call wrote to either.
    wchar_t buffer[16] = L"untouched";
    DWORD size = 16;

    EXPECT_EQ(0, ms->Init(L"capture"));
    EXPECT_EQ(nullptr, ms->GetMessageData());
    EXPECT_EQ(nullptr, ms->CreateProductCore(L"a", L"b", L"c", L"d", L"e", L"f", L"g"));
    EXPECT_EQ(nullptr, ms->CreateHTMLWindow(r, nullptr, L"about:blank"));
    EXPECT_EQ(nullptr, ms->CreateMessageCenterWindow(r, nullptr));
    EXPECT_EQ(nullptr, ms->CreateArchiveWindow(r, nullptr, L"1"));
    EXPECT_EQ(nullptr, ms->CreateMessageWindow(r, nullptr, L"1", L"page"));
    EXPECT_EQ(-1, ms->RefreshMessageData(0, 0, 0));
    EXPECT_FALSE(ms->IsResourceCenterScheduled(0));
    EXPECT_EQ(-1, ms->InvokeResourceCenter(L"", 0, nullptr));
    EXPECT_EQ(0, ms->SetEventSink(nullptr));
    EXPECT_EQ(nullptr, ms->SelectMessages(L"", true, nullptr));
    EXPECT_EQ(nullptr, ms->GetPushMessages(1, true));
    EXPECT_FALSE(ms->GetMessageAttributeById(L"1", L"id", buffer, &size));
    EXPECT_EQ(0, ms->CountMessages(L"", false));
    // The 1 here, as from GetLanguageCode, comes with an untouched buffer, so it does not mean
    // that text was delivered.
    EXPECT_EQ(1, ms->GetMessageBodyText(L"", 0, buffer, &size));
    EXPECT_FALSE(ms->GetMessagesFolder(buffer, &size));
    EXPECT_EQ(nullptr, ms->GetMessageFilePath(L"x.xml"));
    EXPECT_EQ(0, ms->CheckForUpdates(nullptr));
    EXPECT_EQ(-1, ms->RunPendingQelmJobs(0, nullptr));
    EXPECT_EQ(-1, ms->GetQelmJobState(L"job"));
    EXPECT_EQ(-1, ms->InvokePushMessage(0, 0, nullptr));
    EXPECT_FALSE(ms->IsOnline());
    EXPECT_EQ(nullptr, ms->GetDAM());
    EXPECT_EQ(-1, ms->HtmlBrowse(L"k", L"u", 0, 0, nullptr));
    EXPECT_EQ(1, ms->GetLanguageCode(0x409, buffer, &size));
    EXPECT_EQ(0, ms->ShowArchiveDialog(nullptr, nullptr, nullptr));
    EXPECT_FALSE(ms->RunMessageCommand(L"1", L"pcucmd://close", nullptr));
    EXPECT_STREQ(L"untouched", buffer);
    EXPECT_EQ(16u, size);
    ms->DestroyMessageWindow();
    // Release has to be the last call, since ms is gone after it.
    ms->Release();
}
