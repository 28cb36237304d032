#pragma once
// CPCUCommand: one parsed "pcucmd://name?query" link of a library page, the table of command
// names, and the masking of sensitive query values for log lines.

#include <pcu/wstring_ex.h>

#include <map>

// The command table's ids; each equals its row. Rows without a command here keep their places
// (and match nothing) so that the ids of the commands pages use never move.
enum ePCU_COMMAND {
    PCU_COMMAND_BROWSE = 0,
    PCU_COMMAND_CONTAINERLOADED = 1,
    PCU_COMMAND_FRAMELOADED = 2,
    PCU_COMMAND_FRAMEDATALOADED = 3,
    PCU_COMMAND_NEXT = 4,
    PCU_COMMAND_PREVIOUS = 5,
    PCU_COMMAND_CANCEL = 6,
    PCU_COMMAND_CONTINUE = 7,
    PCU_COMMAND_SETSEQUENCE = 11,
    PCU_COMMAND_SETLASTSEQUENCE = 12,
    PCU_COMMAND_CANCONTINUE = 13,
    PCU_COMMAND_STOREPARAM = 14,
    PCU_COMMAND_INCREMENTCOUNTER = 15,
    PCU_COMMAND_RESETCOUNTER = 16,
    PCU_COMMAND_SETCOOKIE = 18,
    PCU_COMMAND_HIDEME = 20,
    PCU_COMMAND_CONNECT = 21,
    PCU_COMMAND_SETSCHEDULE = 22,
    PCU_COMMAND_CALLSCRIPTFUNC = 23,
    PCU_COMMAND_FULLBROWSE = 26,
    PCU_COMMAND_SHOWMSGDETAIL = 27,
    PCU_COMMAND_QELM = 28,
    PCU_COMMAND_LAUNCHMSGPRIVACYDIALOG = 31,
    PCU_COMMAND_OPENDOC = 32,
    PCU_COMMAND_ADDTRACKINGDATA = 34,
    PCU_COMMAND_CHECKFORUPDATES = 35,
    PCU_COMMAND_STARTRCMOVEWINDOW = 36,
    PCU_COMMAND_REPLACETOKEN = 39,
    PCU_COMMAND_SHOWME = 40,
};

// -2: not a "pcucmd://" link; -1: a link whose name is not in the table.
constexpr int kPCUCommandNotALink = -2;
constexpr int kPCUCommandUnknown = -1;
constexpr int kPCUCommandCount = 46;

class CPCUCommand {
public:
    // Parses text (may be null); the context is kept only when the text is a "pcucmd" text.
    CPCUCommand(const wchar_t* text, const wchar_t* context);
    CPCUCommand(const CPCUCommand& other);
    CPCUCommand& operator=(const CPCUCommand& other);
    virtual ~CPCUCommand();

    // The table row's name; null for ids outside the table and for the rows without a command.
    static const wchar_t* GetCommandName(int id);
    const wchar_t* GetName() const { return GetCommandName(m_nCommandId); }

    // The value stored under the lower-case key, or null.
    const wchar_t* GetParam(const wchar_t* key) const;
    // The value is "yes"/"true" (IsParamYes) or "no"/"false" (IsParamNo), without case.
    bool IsParamYes(const wchar_t* key) const;
    bool IsParamNo(const wchar_t* key) const;

    int m_nCommandId = kPCUCommandNotALink;
    std::map<WStringEx, WStringEx> m_params;  // keys lower case
    WStringEx m_strQuery;                      // after the first unescaping
    WStringEx m_strContext;
};

// Replaces every "%" followed by two hexadecimal digits by the character of that code. Strict
// (the second unescaping of keys and values): false, and the text unchanged, when a "%" is not
// followed by two hexadecimal digits or an escape gives the character 0.
bool PCUUrlUnescape(WStringEx& text, bool strict);

// The text with the value of each sensitive query parameter (password, sessionKey, key, token;
// names without case, matched as whole parameter names) replaced by "***". Only names that
// follow "?", "&" or a quote count, so "passwordhint" or "monkey" keep their values.
WStringEx PCUMaskSensitiveUrl(const wchar_t* text);
