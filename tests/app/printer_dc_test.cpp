// AfxCreateDC: a printer DC from the DEVNAMES and DEVMODE blocks of the printer dialog (the
// CUPS PDF queue that printing_queue.sh starts), and damaged blocks that must give no DC.

#include <afx/afx.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The queue's state file, as printing_queue.sh left it ("ready" on its first line).
bool QueueReady() {
    const char* file = std::getenv("SNARV_PRINT_STATE");
    if (!file) return false;
    std::wstring path = L"Z:";
    for (const char* c = file; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    std::ifstream in{std::filesystem::path(path)};
    std::string first;
    std::getline(in, first);
    return first == "ready";
}

// The default printer's blocks, as the printer dialog returns them.
bool DefaultPrinter(PRINTDLGW* dialog) {
    *dialog = PRINTDLGW{sizeof(PRINTDLGW)};
    dialog->Flags = PD_RETURNDEFAULT;
    return ::PrintDlgW(dialog) != FALSE;
}

// A movable block holding the bytes.
HGLOBAL Block(const void* data, size_t size) {
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* p = ::GlobalLock(block)) {
        std::memcpy(p, data, size);
        ::GlobalUnlock(block);
    }
    return block;
}

// A DEVNAMES block: the header, then driver, device and output, each ending in a NUL.
std::vector<wchar_t> DevNames(const std::wstring& driver, const std::wstring& device, const std::wstring& output) {
    std::vector<wchar_t> block(sizeof(DEVNAMES) / sizeof(wchar_t));
    auto* header = reinterpret_cast<DEVNAMES*>(block.data());
    header->wDriverOffset = static_cast<WORD>(block.size());
    block.insert(block.end(), driver.begin(), driver.end());
    block.push_back(L'\0');
    header = reinterpret_cast<DEVNAMES*>(block.data());
    header->wDeviceOffset = static_cast<WORD>(block.size());
    block.insert(block.end(), device.begin(), device.end());
    block.push_back(L'\0');
    header = reinterpret_cast<DEVNAMES*>(block.data());
    header->wOutputOffset = static_cast<WORD>(block.size());
    block.insert(block.end(), output.begin(), output.end());
    block.push_back(L'\0');
    return block;
}

}  // namespace

TEST(AfxCreateDC, PrinterDialogBlocksGiveThatPrintersDC) {
    if (!QueueReady()) GTEST_SKIP() << "no CUPS PDF queue (run through ctest, which starts it)";
    PRINTDLGW dialog;
    ASSERT_TRUE(DefaultPrinter(&dialog)) << "Wine does not see the PDF queue";
    for (HGLOBAL mode : {dialog.hDevMode, static_cast<HGLOBAL>(nullptr)}) {
        SCOPED_TRACE(mode ? "with DEVMODE" : "without DEVMODE");
        HDC dc = AfxCreateDC(dialog.hDevNames, mode);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(::GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
        EXPECT_EQ(::GetDeviceCaps(dc, LOGPIXELSX), 300);
        ::DeleteDC(dc);
    }
    // The same through the framework's object, which deletes what it created.
    {
        auto* names = static_cast<DEVNAMES*>(::GlobalLock(dialog.hDevNames));
        ASSERT_NE(names, nullptr);
        const wchar_t* base = reinterpret_cast<const wchar_t*>(names);
        CDC dc;
        EXPECT_TRUE(dc.CreateDC(base + names->wDriverOffset, base + names->wDeviceOffset, nullptr, nullptr));
        EXPECT_FALSE(dc.CreateDC(base + names->wDriverOffset, base + names->wDeviceOffset, nullptr, nullptr))
            << "a second DC replaced the first one";
        ::GlobalUnlock(dialog.hDevNames);
        EXPECT_EQ(::GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
        const HDC held = dc.GetSafeHdc();
        EXPECT_TRUE(dc.DeleteDC());
        EXPECT_EQ(dc.GetSafeHdc(), nullptr);
        EXPECT_EQ(::GetDeviceCaps(held, TECHNOLOGY), 0) << "the DC was not deleted";
    }
    ::GlobalFree(dialog.hDevMode);
    ::GlobalFree(dialog.hDevNames);
}

TEST(AfxCreateDC, DamagedOrMissingBlocksGiveNoDC) {
    EXPECT_EQ(AfxCreateDC(nullptr, nullptr), nullptr);

    struct Damage {
        const char* Name;
        void (*Apply)(std::vector<wchar_t>& block);
    };
    const Damage damages[] = {
        {"device offset past the end", [](std::vector<wchar_t>& b) { reinterpret_cast<DEVNAMES*>(b.data())->wDeviceOffset = 5000; }},
        {"device offset inside the header", [](std::vector<wchar_t>& b) { reinterpret_cast<DEVNAMES*>(b.data())->wDeviceOffset = 1; }},
        {"device name not ended in the block", [](std::vector<wchar_t>& b) {
             const WORD device = reinterpret_cast<DEVNAMES*>(b.data())->wDeviceOffset;
             b.resize(device + 3);
             for (size_t i = device; i < b.size(); ++i) b[i] = L'X';
         }},
        {"empty device name", [](std::vector<wchar_t>& b) { b[reinterpret_cast<DEVNAMES*>(b.data())->wDeviceOffset] = L'\0'; }},
        {"shorter than its header", [](std::vector<wchar_t>& b) { b.resize(2); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.Name);
        std::vector<wchar_t> names = DevNames(L"winspool", L"PDF", L"PDF:");
        damage.Apply(names);
        HGLOBAL block = Block(names.data(), names.size() * sizeof(wchar_t));
        HDC dc = AfxCreateDC(block, nullptr);
        EXPECT_EQ(dc, nullptr);
        if (dc) ::DeleteDC(dc);
        ::GlobalFree(block);
    }
}

TEST(AfxCreateDC, DevModeShorterThanItSaysIsNotHandedToTheDriver) {
    if (!QueueReady()) GTEST_SKIP() << "no CUPS PDF queue (run through ctest, which starts it)";
    PRINTDLGW dialog;
    ASSERT_TRUE(DefaultPrinter(&dialog)) << "Wine does not see the PDF queue";
    // A DEVMODE block cut short after its header: its size fields promise more than it holds.
    auto* full = static_cast<DEVMODEW*>(::GlobalLock(dialog.hDevMode));
    ASSERT_NE(full, nullptr);
    HGLOBAL cut = Block(full, offsetof(DEVMODEW, dmFields));
    ::GlobalUnlock(dialog.hDevMode);
    HDC dc = AfxCreateDC(dialog.hDevNames, cut);
    // The printer's own defaults are used instead of reading past the block.
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(::GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    ::DeleteDC(dc);
    ::GlobalFree(cut);
    ::GlobalFree(dialog.hDevMode);
    ::GlobalFree(dialog.hDevNames);
}
