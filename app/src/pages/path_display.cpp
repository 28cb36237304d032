// Shortening of output paths for display: the head up to the first backslash, "...", and
// the longest tail that starts at a backslash and keeps the text under 40 characters.

#include "pages/path_display.h"

#include <cwchar>

namespace {

constexpr size_t kBufferChars = 260;
// Shown paths stay shorter than this.
constexpr size_t kDisplayLimit = 40;
constexpr wchar_t kEllipsis[] = L"...";
constexpr size_t kEllipsisLength = 3;

wchar_t g_shortened[kBufferChars];

// Appends part of a text, never past the buffer.
void Append(size_t& used, const wchar_t* text, size_t length) {
    if (used + length >= kBufferChars) length = kBufferChars - 1 - used;
    std::wmemcpy(g_shortened + used, text, length);
    used += length;
    g_shortened[used] = L'\0';
}

}  // namespace

const wchar_t* ShortenPathForDisplay(const wchar_t* path) {
    size_t used = 0;
    g_shortened[0] = L'\0';
    if (!path) return g_shortened;
    const size_t length = std::wcslen(path);
    if (length < kDisplayLimit) {
        Append(used, path, length);
        return g_shortened;
    }

    const wchar_t* lastSlash = std::wcsrchr(path, L'\\');
    const wchar_t* tail = lastSlash ? lastSlash : path;
    const size_t tailLength = length - static_cast<size_t>(tail - path);
    if (tailLength + 4 > kDisplayLimit) {
        // Not even the last part fits: its last characters after the ellipsis.
        const size_t keep = kDisplayLimit - 4;
        Append(used, kEllipsis, kEllipsisLength);
        Append(used, path + length - keep, keep);
        return g_shortened;
    }

    // lastSlash is set here: without a backslash the tail is the whole (long) path.
    const wchar_t* firstSlash = std::wcschr(path, L'\\');
    const size_t headLength = static_cast<size_t>(firstSlash - path) + 1;
    if (headLength + 4 + tailLength >= kDisplayLimit) {
        Append(used, kEllipsis, kEllipsisLength);
        Append(used, tail, tailLength);
        return g_shortened;
    }

    // The backslashes from the first one rightwards: the first remainder that fits is the
    // longest one. The last backslash always fits (checked above).
    const wchar_t* remainder = firstSlash;
    while (remainder) {
        const size_t remainderLength = length - static_cast<size_t>(remainder - path);
        if (headLength + kEllipsisLength + remainderLength < kDisplayLimit) break;
        remainder = std::wcschr(remainder + 1, L'\\');
    }
    if (!remainder) remainder = tail;
    Append(used, path, headLength);
    Append(used, kEllipsis, kEllipsisLength);
    Append(used, remainder, length - static_cast<size_t>(remainder - path));
    return g_shortened;
}
