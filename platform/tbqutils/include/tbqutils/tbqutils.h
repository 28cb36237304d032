#pragma once
// The static utility library: the command-line object of the start-up framework and the
// path and file helpers that build output names.

#include <afx/afx.h>

#include <vector>

namespace TbqUtils {

// A process command line split the way Windows splits it (CommandLineToArgvW rules:
// blanks separate, quotes group, backslashes before a quote escape it). Argument 0 is the
// program. Switches are arguments starting with "-" or "/"; "name=value" or "name:value"
// carries a value.
class CommandLine {
public:
    // parse 0 keeps only the raw text; any other value also splits it into arguments.
    void SetCommandLine(const wchar_t* commandLine, int parse);

    const CString& GetCommandLine() const { return text_; }
    int GetCount() const { return static_cast<int>(args_.size()); }
    // The argument at index, "" outside the range.
    CString GetArgument(int index) const;
    // The program (argument 0), "" when there is none.
    CString GetProgram() const { return GetArgument(0); }
    // The first argument after the program that is not a switch, "" when there is none.
    CString GetFirstFileArgument() const;
    // True when a switch of that name (without its "-" or "/", case-insensitive) is present.
    bool HasSwitch(const wchar_t* name) const;
    // The value of "-name=value" / "/name:value"; "" when the switch is absent or has no value.
    CString GetSwitchValue(const wchar_t* name) const;

private:
    CString text_;
    std::vector<CString> args_;
};

}  // namespace TbqUtils

namespace SystemIO {
namespace Path {

// The temporary folder, always with a trailing backslash ("" when Windows has none).
CString GetTempFolder();
// A new, empty, uniquely named file in the temporary folder (Windows creates it); its full
// path, "" on failure. prefix: up to three characters, null for "snv".
CString GetTempFileNameW(const wchar_t* prefix = nullptr);
// folder + name with exactly one backslash between them. An empty folder gives the name,
// an empty name gives the folder (unchanged). Either may be null (treated as empty).
CString Combine(const wchar_t* folder, const wchar_t* name);
// path + "." + extension, unless the path already ends with "." + extension (case-insensitive).
// A leading "." of the extension is ignored; an empty or null extension adds nothing.
CString AddExtension(const wchar_t* path, const wchar_t* extension);
// Forward slashes become backslashes and runs of backslashes collapse into one, except the
// leading "\\" of a UNC or "\\?\" path, which is kept.
CString MakePretty(const wchar_t* path);
// The folder part of a path (everything before the last "\" or "/"), without the trailing
// backslash; a root keeps its backslash ("C:\" for "C:\a.png"); "" for a bare name.
CString GetFolderName(const wchar_t* path);
// The file part after the last "\" or "/" (the whole text for a bare name).
CString GetFileName(const wchar_t* path);

}  // namespace Path

namespace File {

// True when the path names an existing file (not a folder).
bool Exists(const wchar_t* path);

}  // namespace File
}  // namespace SystemIO
