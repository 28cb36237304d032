#pragma once
// The raster engine's virtual-memory values kept in section "CaptureInfo": read at start-up
// (clamped), written back only when the settings are saved.

#include "capture_profile.h"

#include <afx/afx.h>

struct RasterEngineSettings {
    int UseCompression = 1;
    int Max = 60;  // percent of memory, 20 to 95
    int BlockSize = 65536;
    int PageSize = 20;
    CString PrimarySwapDisk;
    CString SecondarySwapDisk;
};

inline constexpr int kVMMaxLowest = 20;
inline constexpr int kVMMaxHighest = 95;

// Reads the six keys with the present values as defaults (the swap folders default to
// tempFolder); clamps VMMax, gives a non-positive block or page size its default and a swap
// folder that is not an existing folder of less than MAX_PATH characters tempFolder.
void ReadRasterEngineSettings(CProfile& profile, RasterEngineSettings& values, const wchar_t* tempFolder);
// Writes "VMUseCompression", "VMMax", "VMBlockSize" and "VMPageSize" (not the swap folders).
// Nonzero when all four were written.
int WriteRasterEngineSettings(CProfile& profile, const RasterEngineSettings& values);
