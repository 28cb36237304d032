// The raster engine's virtual-memory keys of "CaptureInfo": read and clamped at start-up,
// written back when the settings are saved.

#include "raster_engine_settings.h"

#include <algorithm>

namespace {

// Moves the raster engine's values between the profile and RasterEngineSettings, repairing what it
// reads so that the engine gets a percentage in range, positive sizes and swap folders that
// existed when checked, or else the temporary folder.
constexpr int kDefaultBlockSize = 65536;
constexpr int kDefaultPageSize = 20;

// The swap folders are handed to the engine in MAX_PATH buffers: anything else is refused.
CString UsableSwapFolder(const CString& folder, const wchar_t* tempFolder) {
    // MAX_PATH counts the terminating null, so at most 259 characters fit.
    if (folder.IsEmpty() || folder.GetLength() >= MAX_PATH) return CString(tempFolder);
    DWORD attributes = ::GetFileAttributesW(folder);
    // A path that names a file is refused like one that does not exist.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return CString(tempFolder);
    return folder;
}

}  // namespace

void ReadRasterEngineSettings(CProfile& profile, RasterEngineSettings& values, const wchar_t* tempFolder) {
    if (!tempFolder) tempFolder = L"";
    profile.Section = kInfoSection;
    values.UseCompression = profile.ReadInt(L"VMUseCompression", values.UseCompression);
    // The clamp turns a stored 10 into 20 and a stored 120 into 95.
    values.Max = std::clamp(profile.ReadInt(L"VMMax", values.Max), kVMMaxLowest, kVMMaxHighest);
    values.BlockSize = profile.ReadInt(L"VMBlockSize", values.BlockSize);
    if (values.BlockSize <= 0) values.BlockSize = kDefaultBlockSize;
    values.PageSize = profile.ReadInt(L"VMPageSize", values.PageSize);
    if (values.PageSize <= 0) values.PageSize = kDefaultPageSize;
    values.PrimarySwapDisk = UsableSwapFolder(profile.ReadString(L"PrimarySwapDisk", tempFolder), tempFolder);
    values.SecondarySwapDisk = UsableSwapFolder(profile.ReadString(L"SecondarySwapDisk", tempFolder), tempFolder);
}

int WriteRasterEngineSettings(CProfile& profile, const RasterEngineSettings& values) {
    profile.Section = kInfoSection;
    // The chain stops at the first failed write; keys written before it stay in the file.
    return profile.WriteInt(L"VMUseCompression", values.UseCompression) &&
           profile.WriteInt(L"VMMax", std::clamp(values.Max, kVMMaxLowest, kVMMaxHighest)) &&
           profile.WriteInt(L"VMBlockSize", values.BlockSize) && profile.WriteInt(L"VMPageSize", values.PageSize);
}
