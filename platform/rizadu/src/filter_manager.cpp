// The filter manager: set-up from the program's block, the host-service record handed to
// the host's fill function, and the filter queries over the catalogue.

#include "filter_catalogue.h"

#include <cwchar>
#include <iterator>

constinit WFilterManager g_FilterManager;

namespace {
// Constant-initialised, so the program may register during its static initialisation.
constinit QUVLIBSCB_FILLPROC g_hostServicesFill = nullptr;
constinit PI_CWRAPPER_FILLPROC g_wrapperFill = nullptr;

// True when text has a terminator within count characters.
bool Terminated(const wchar_t* text, size_t count) { return wmemchr(text, L'\0', count) != nullptr; }
}  // namespace

void WFilterManager::SetInitCalls(QUVLIBSCB_FILLPROC hostServices, PI_CWRAPPER_FILLPROC wrapper) {
    g_hostServicesFill = hostServices;
    g_wrapperFill = wrapper;
    // A registration that comes after start-up still reaches the program's manager.
    if (hostServices && g_FilterManager.setUp_) hostServices(&g_FilterManager.services_);
}

int WFilterManager::Setup(const SETUPFM* setup) {
    if (!setup || setup->Size != sizeof(SETUPFM)) return 0;
    if (!Terminated(setup->AppName, std::size(setup->AppName))) return 0;
    const size_t iniLength = setup->IniPath ? wcsnlen(setup->IniPath, std::size(iniPath_)) : 0;
    if (iniLength >= std::size(iniPath_)) return 0;

    flags_ = setup->Flags;
    wmemcpy(appName_, setup->AppName, std::size(appName_));
    wmemcpy(iniPath_, setup->IniPath ? setup->IniPath : L"", iniLength);
    iniPath_[iniLength] = L'\0';
    services_ = {};
    if (g_hostServicesFill) g_hostServicesFill(&services_);
    // No filter of this library runs through a C wrapper record, so g_wrapperFill has no
    // record to fill.
    setUp_ = true;
    return 1;
}

void WFilterManager::ShutDown() {
    setUp_ = false;
    flags_ = 0;
    appName_[0] = L'\0';
    iniPath_[0] = L'\0';
    services_ = {};
}

bool WFilterManager::IsSetUp() const { return setUp_; }

int WFilterManager::GetFiltersList(void* /*first*/, FILTERDATALIST* list, unsigned flags, int mode) {
    if (!list) return 0;
    list->Clear();
    if (!setUp_ || mode != 1) return 0;
    if (!(flags & FLT_QUERY_EXPORT)) return 1;  // no import filters here

    const unsigned colors = flags & FLT_QUERY_COLOR_MASK;
    bool still = (flags & FLT_QUERY_STILL) != 0;
    bool animation = (flags & FLT_QUERY_ANIMATION) != 0;
    if (!still && !animation) still = animation = true;

    int count = 0;
    const FILTERINFO* catalogue = FLTGetCatalogue(&count);
    for (int i = 0; i < count; ++i) {
        const FILTERINFO& f = catalogue[i];
        const bool isAnimation = (f.FrameCaps & (FLT_CAP_MULTIFRAME | FLT_CAP_MULTIFRAME_FRAMES)) != 0;
        if (isAnimation ? !animation : !still) continue;
        if (colors && !(f.ColorCaps & colors)) continue;
        list->Append(f.Description, f.Pattern, f.FilterId, FLTCompressionsOf(f.FilterId));
    }
    return 1;
}

bool WFilterManager::GetFilterInfo(int filterId, FILTERINFO* info) const {
    const FILTERINFO* f = FLTFindFilter(filterId);
    if (!f) return false;
    if (info) *info = *f;
    return true;
}
