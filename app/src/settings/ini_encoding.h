#pragma once
// Settings files that an editor saved in another encoding than UTF-16 with its mark: the
// Windows INI functions would read them wrongly or write them back in the ANSI code page,
// losing every character outside it. They are given a UTF-16 copy instead.

#include <afx/afx.h>

#include <string>

enum class IniEncoding {
    Utf16WithMark,  // what the INI functions read and write without loss
    Utf16,          // little-endian without its mark
    Utf16BigEndian,  // with or without its mark
    Utf8,            // with its mark, or bytes that decode as UTF-8
    Ansi,            // anything else: the ANSI code page
};

// What the bytes of an INI file are. UTF-16 shows itself by its mark or by a zero byte
// (no text in an 8-bit encoding holds one); an empty file is taken as ANSI, like Windows does.
IniEncoding DetectIniEncoding(const std::string& bytes);
// The text of the bytes in that encoding, without a byte-order mark.
std::wstring DecodeIniText(const std::string& bytes, IniEncoding encoding);

// The settings file as the INI functions are to see it.
class UnicodeIniFile {
public:
    UnicodeIniFile() = default;
    ~UnicodeIniFile() { Discard(); }
    UnicodeIniFile(const UnicodeIniFile&) = delete;
    UnicodeIniFile& operator=(const UnicodeIniFile&) = delete;

    // path is the user's file. When it is UTF-16 with its mark, or cannot be read, the INI
    // functions use it as it is; otherwise its text goes, as UTF-16 with its mark, into a new
    // file in copyFolder, which they use instead. The user's file is not touched.
    void Open(const wchar_t* path, const wchar_t* copyFolder);
    // The file the INI functions use: the copy while there is one, else the user's file.
    const CString& Path() const { return copy_.IsEmpty() ? path_ : copy_; }
    bool HasCopy() const { return !copy_.IsEmpty(); }
    // Moves the copy over the user's file in one step (the copy must lie in the same folder),
    // so that the file is either the old one or the whole new one. True when the user's file
    // is now UTF-16 (also when there was nothing to convert).
    bool Commit();
    // Deletes the copy; the user's file stays as it was.
    void Discard();

private:
    CString path_;
    CString copy_;
};

// Writes text as UTF-16 with its mark into a new file of a unique name in folder, flushed to
// the disk; its path in *written. False, with nothing left behind, when it cannot.
bool WriteUnicodeIniCopy(const wchar_t* folder, const std::wstring& text, CString* written);
