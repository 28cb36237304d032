#pragma once
// Output paths shortened for the Destination page's folder list: under 40 characters, with
// the drive part and the last folders kept and "..." where the middle was.

// The path itself when it is shorter than 40 characters, else a shortened form. The answer
// lives in one buffer of 260 characters that the next call overwrites; a null path gives "".
const wchar_t* ShortenPathForDisplay(const wchar_t* path);
