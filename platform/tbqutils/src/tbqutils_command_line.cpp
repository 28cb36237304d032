// The command-line object: splits the process command line by the Windows rules and
// answers questions about its arguments and switches.

#include <tbqutils/tbqutils.h>

namespace TbqUtils {
namespace {

// One argument at a time, as CommandLineToArgvW splits: 2n backslashes before a quote give
// n backslashes and the quote toggles quoting; 2n+1 give n and a literal quote; "" inside
// quotes is a literal quote. The program name (first argument) takes quotes literally up to
// the closing one and no backslash escapes.
std::vector<CString> Split(const wchar_t* p) {
    std::vector<CString> args;
    if (!p) return args;
    // The program name.
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) return args;
    CString program;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') program += *p++;
        if (*p == L'"') ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') program += *p++;
    }
    args.push_back(program);
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        CString arg;
        bool quoted = false;
        while (*p) {
            if (!quoted && (*p == L' ' || *p == L'\t')) break;
            if (*p == L'\\') {
                int slashes = 0;
                while (*p == L'\\') { ++slashes; ++p; }
                if (*p == L'"') {
                    for (int i = 0; i < slashes / 2; ++i) arg += L'\\';
                    if (slashes % 2) { arg += L'"'; ++p; }
                } else {
                    for (int i = 0; i < slashes; ++i) arg += L'\\';
                }
                continue;
            }
            if (*p == L'"') {
                if (quoted && p[1] == L'"') { arg += L'"'; p += 2; continue; }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

bool IsSwitch(const CString& arg) {
    return arg.GetLength() > 1 && (arg[0] == L'-' || arg[0] == L'/');
}

// The switch's name (without its lead character) and value, split at the first "=" or ":".
void SplitSwitch(const CString& arg, CString& name, CString& value, bool& hasValue) {
    CString body = arg.Mid(1);
    int cut = -1;
    for (int i = 0; i < body.GetLength(); ++i) {
        if (body[i] == L'=' || body[i] == L':') { cut = i; break; }
    }
    hasValue = cut >= 0;
    name = hasValue ? body.Left(cut) : body;
    value = hasValue ? body.Mid(cut + 1) : CString();
}

}  // namespace

void CommandLine::SetCommandLine(const wchar_t* commandLine, int parse) {
    text_ = commandLine ? commandLine : L"";
    args_.clear();
    if (parse) args_ = Split(text_);
}

CString CommandLine::GetArgument(int index) const {
    if (index < 0 || index >= GetCount()) return CString();
    return args_[static_cast<size_t>(index)];
}

CString CommandLine::GetFirstFileArgument() const {
    for (size_t i = 1; i < args_.size(); ++i) {
        if (!IsSwitch(args_[i])) return args_[i];
    }
    return CString();
}

bool CommandLine::HasSwitch(const wchar_t* name) const {
    if (!name || !*name) return false;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (!IsSwitch(args_[i])) continue;
        CString n, v;
        bool hasValue = false;
        SplitSwitch(args_[i], n, v, hasValue);
        if (n.CompareNoCase(name) == 0) return true;
    }
    return false;
}

CString CommandLine::GetSwitchValue(const wchar_t* name) const {
    if (!name || !*name) return CString();
    for (size_t i = 1; i < args_.size(); ++i) {
        if (!IsSwitch(args_[i])) continue;
        CString n, v;
        bool hasValue = false;
        SplitSwitch(args_[i], n, v, hasValue);
        if (hasValue && n.CompareNoCase(name) == 0) return v;
    }
    return CString();
}

}  // namespace TbqUtils
