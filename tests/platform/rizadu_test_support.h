#pragma once
// What the filter library's export tests share: the filter manager set up as the program
// does, the record the program's file export fills, and a written file read back.

#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace rizadutest {

// COM, the raster library and the filter manager with the set-up flags (call under
// ASSERT_NO_FATAL_FAILURE).
inline void StartFilterManager(DWORD flags) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    RIPInitialize();
    SETUPFM setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.Size = sizeof(SETUPFM);
    setup.Flags = flags;
    wcscpy(setup.AppName, L"Tobek CAPTURE");
    ASSERT_EQ(1, g_FilterManager.Setup(&setup));
}

// What the program's file export fills for a still image (the file name apart).
inline void FillStillRecord(FLTCLIPDATA* clip, _RIMAGE* image, int filterId, int compression) {
    clip->Flags = FLT_CLIP_STILL_EXPORT;
    clip->Operation = FLT_OPERATION_EXPORT;
    clip->Planes = 1;
    clip->Width = RIPGetWidth(image);
    clip->Height = RIPGetHeight(image);
    clip->BitsPerPlane = clip->BitsPerPixel = RIPGetBitsPerPlane(image);
    clip->HRes = RIPGetHRes(image);
    clip->VRes = RIPGetVRes(image);
    clip->Compression = compression;
    clip->FilterId = filterId;
    clip->RasterSource = 1;
    clip->ImageType = RIPGetImageType(image);
    clip->Image = image;
}

// The whole file; empty when it is missing or cannot be read in full.
inline std::vector<BYTE> ReadBytes(const std::wstring& path) {
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

// A Unix path for a Windows one (Wine's own export), or "".
inline std::string UnixPath(const std::wstring& path) {
    using Convert = char* (*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return {};
    char* unix = convert(path.c_str());
    if (!unix) return {};
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

inline bool ImageMagickInstalled() { return GetFileAttributesW(L"Z:\\usr\\bin\\convert") != INVALID_FILE_ATTRIBUTES; }

// ImageMagick (a second, independent decoder) turns every file of the folder that the shell
// patterns name ("m*.tif m*.bmp") into raw 8-bit RGB beside it, "<file>.rgb", with its messages
// in "<file>.err". One shell for all files; its last step writes "done", which this waits for
// (Wine starts Unix programs without a handle to wait on). False when it did not finish.
inline bool DecodeWithImageMagick(const std::wstring& folder, const std::wstring& patterns) {
    const std::string unixFolder = UnixPath(folder);
    if (unixFolder.empty()) return false;
    std::wstring command = L"/bin/sh -c \"cd '";
    command += std::wstring(unixFolder.begin(), unixFolder.end());
    command += L"' && for f in " + patterns +
               L"; do /usr/bin/convert \\\"$f\\\" -depth 8 rgb:\\\"$f.rgb\\\" 2>\\\"$f.err\\\"; done; touch done\"";
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::wstring done = folder + L"\\done";
    for (int waited = 0; waited < 60000 && GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 50)
        Sleep(50);
    return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace rizadutest
