// Device contexts made from the DEVNAMES and DEVMODE blocks of the printer dialogs.
// The blocks come from outside the program's own code, so every offset is checked.

#include <afx/afxwnd.h>

#include <commdlg.h>

#include <cstddef>
#include <cwchar>

namespace {

// Locks a movable block for the scope.
class LockedBlock {
public:
    explicit LockedBlock(HGLOBAL block) : block_(block), data_(block ? ::GlobalLock(block) : nullptr) {}
    ~LockedBlock() {
        if (data_) ::GlobalUnlock(block_);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    void* Data() const { return data_; }

private:
    HGLOBAL block_;
    void* data_;
};

}  // namespace

HDC AfxCreateDC(HGLOBAL devNames, HGLOBAL devMode) {
    if (!devNames) return nullptr;
    LockedBlock names(devNames);
    if (!names.Data()) return nullptr;
    const SIZE_T size = ::GlobalSize(devNames);
    if (size < sizeof(DEVNAMES)) return nullptr;
    const auto* header = static_cast<const DEVNAMES*>(names.Data());
    const size_t chars = size / sizeof(wchar_t);
    // A text of the block: its offset inside the block and its end before the block's end.
    auto text = [&](WORD offset) -> const wchar_t* {
        if (offset < sizeof(DEVNAMES) / sizeof(wchar_t) || offset >= chars) return nullptr;
        const wchar_t* start = static_cast<const wchar_t*>(names.Data()) + offset;
        return std::wmemchr(start, L'\0', chars - offset) ? start : nullptr;
    };
    const wchar_t* driver = text(header->wDriverOffset);
    const wchar_t* device = text(header->wDeviceOffset);
    if (!device || !*device) return nullptr;

    LockedBlock mode(devMode);
    const auto* initData = static_cast<const DEVMODEW*>(mode.Data());
    // A DEVMODE shorter than its own header says is not handed to the driver.
    if (initData) {
        const SIZE_T modeSize = ::GlobalSize(devMode);
        if (modeSize < offsetof(DEVMODEW, dmFields) ||
            modeSize < static_cast<SIZE_T>(initData->dmSize) + initData->dmDriverExtra)
            initData = nullptr;
    }
    // The output port is not passed on: Win32 ignores it and documents NULL.
    CDC dc;
    if (!dc.CreateDC(driver && *driver ? driver : nullptr, device, nullptr, initData))
        return nullptr;
    return dc.Detach();
}
