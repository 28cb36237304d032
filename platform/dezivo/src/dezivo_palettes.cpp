// Start and stop of the colour library and the palette manager (palettes by number, owned
// by the manager, and the default palette).

#include <dezivo/dezivo.h>

#include <mutex>

namespace {

// Holds the library's state in one process-wide object, guarded by its mutex. The halftone palette
// is made on first request through GetPaletteID and deleted by Uninitialize. The initialized flag
// is only reported, not required, so a request after Uninitialize makes a new palette.
struct PaletteState {
    std::mutex lock;
    bool initialized = false;
    HPALETTE halftone = nullptr;  // owned
    HPALETTE defaultPalette = nullptr;
};

PaletteState& State() {
    static PaletteState state;
    return state;
}

HPALETTE MakeHalftonePalette() {
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    HPALETTE palette = CreateHalftonePalette(screen);
    ReleaseDC(nullptr, screen);
    return palette;
}

}  // namespace

bool DEZIVO::Initialize() {
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initialized = true;
    return true;
}

void DEZIVO::Uninitialize() {
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Compared before the handle is cleared, so the default does not keep pointing at a deleted
    // palette. A default set to some other palette stays and is not deleted.
    if (s.defaultPalette == s.halftone) s.defaultPalette = nullptr;
    if (s.halftone) DeleteObject(s.halftone);
    s.halftone = nullptr;
    s.initialized = false;
}

bool DEZIVO::IsInitialized() {
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.initialized;
}

WClrPaletteMgr& WClrPaletteMgr::GetInst() {
    static WClrPaletteMgr manager;
    return manager;
}

bool WClrPaletteMgr::GetPaletteID(int id, HPALETTE* palette) {
    // Cleared first so that each failure path leaves null. A null pointer just asks whether the id
    // is available.
    if (palette) *palette = nullptr;
    if (id != HalftonePalette) return false;
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // A failed attempt leaves the handle null, so the next request tries again.
    if (!s.halftone) s.halftone = MakeHalftonePalette();
    if (!s.halftone) return false;
    if (palette) *palette = s.halftone;
    return true;
}

void WClrPaletteMgr::SetDefaultPalette(HPALETTE palette) {
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.defaultPalette = palette;
}

HPALETTE WClrPaletteMgr::GetDefaultPalette() const {
    PaletteState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.defaultPalette;
}
