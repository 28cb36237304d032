// Start and stop of the raster engine, the display description and the tile manager, whose
// start arguments are kept so that callers (and tests) can read them back.

#include "rip_internal.h"

#include <iterator>
#include <new>
#include <mutex>

namespace {

// The lock guards both other members; functions of this file read and write them while holding it.
struct EngineState {
    std::mutex lock;
    bool initialized = false;
    RIPTileManagerSettings tiles = {};
};

EngineState& State() {
    // Built on first use, so the engine can be called from the initialisers of other statics.
    static EngineState state;
    return state;
}

// The folder in buffer when it names an existing folder, else the temporary folder; the
// buffer holds MAX_PATH characters.
void ResolveSwapFolder(wchar_t* buffer) {
    // Ends the text inside the buffer before it is read as a string.
    buffer[MAX_PATH - 1] = L'\0';
    const DWORD attributes = buffer[0] ? GetFileAttributesW(buffer) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return;
    // The returned length leaves out the terminator, hence + 1 to copy it too.
    wmemcpy(buffer, temp, length + 1);
}

}  // namespace

// Calls are not counted: after two of them a single RIPShutdown stops the engine.
bool RIPInitialize() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initialized = true;
    return true;
}

void RIPShutdown() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The tile manager stops with the engine, and a later RIPInitialize does not start it again.
    // Its other settings stay readable.
    s.tiles.Running = false;
    s.initialized = false;
}

bool RIPIsInitialized() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.initialized;
}

_RDISPLAY* RIPInitializeDisplay() {
    // RIPIsInitialized takes and frees the lock itself, so it must not be called with the lock
    // held: the mutex is not recursive.
    if (!RIPIsInitialized()) return nullptr;
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    auto* display = new (std::nothrow) _RDISPLAY{GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES),
                                                 GetDeviceCaps(screen, LOGPIXELSX)};
    ReleaseDC(nullptr, screen);
    return display;
}

// Describes the given context, or the screen for null. The context is just queried, not kept or
// released.
_RDISPLAY* RIPInitializeDisplayEx(HDC hdc) {
    if (!hdc) return RIPInitializeDisplay();
    if (!RIPIsInitialized()) return nullptr;
    const int bits = GetDeviceCaps(hdc, BITSPIXEL) * GetDeviceCaps(hdc, PLANES);
    if (bits <= 0) return nullptr;
    return new (std::nothrow) _RDISPLAY{bits, GetDeviceCaps(hdc, LOGPIXELSX)};
}

// Does not ask whether the engine runs, so a display can still be freed after RIPShutdown.
int RIPShutdownDisplay(_RDISPLAY* display) {
    if (!display) return 0;
    delete display;
    return 1;
}

int RIPGetDisplayBitsPerPixel(const _RDISPLAY* display) { return display ? display->BitsPerPixel : 0; }
int RIPGetDisplayDpi(const _RDISPLAY* display) { return display ? display->Dpi : 0; }

bool RIPInitializeTileManager(int vmMax, int tileSize, int blockSize, int pageSize, int useCompression,
                              wchar_t* primarySwap, wchar_t* secondarySwap, void* reserved) {
    if (!primarySwap || !secondarySwap || reserved) return false;
    if (vmMax <= 0 || tileSize <= 0 || blockSize <= 0 || pageSize <= 0) return false;
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Checked before the folders are resolved, so a refused start leaves the caller's buffers and
    // the running settings as they were.
    if (!s.initialized || s.tiles.Running) return false;
    ResolveSwapFolder(primarySwap);
    ResolveSwapFolder(secondarySwap);
    RIPTileManagerSettings& t = s.tiles;
    t.Running = true;
    // Counts successful starts over the life of the process; no stop resets it.
    ++t.StartCount;
    t.VMMax = vmMax;
    t.TileSize = tileSize;
    t.BlockSize = blockSize;
    t.PageSize = pageSize;
    t.UseCompression = useCompression;
    // Copies the full MAX_PATH characters whatever the text length, so both buffers must be that
    // large.
    wmemcpy(t.PrimarySwap, primarySwap, MAX_PATH);
    wmemcpy(t.SecondarySwap, secondarySwap, MAX_PATH);
    return true;
}

void RIPShutdownTileManager() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tiles.Running = false;
}

// Returns a copy made under the lock, so a later start or stop does not change what the caller
// holds.
RIPTileManagerSettings RIPGetTileManagerSettings() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.tiles;
}
