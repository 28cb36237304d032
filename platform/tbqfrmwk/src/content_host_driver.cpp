// The content-host driver: reads a script of host operations (session, categories, searches,
// asset operations, downloads, asynchronous upload, release) and runs them on the content
// client the front object hands out, one result line each into the result file the script
// names.
//
// Script lines (UTF-8; the first names the result file; <text> takes the rest of the line):
//   result <path>                        session                      tree
//   search <text>                        category <start> <count> <node path>
//   actions <action> <start> <count>[ <text>]                         asset <asset id>
//   download <url> <folder>              downloads <url>|<url>|... <folder>  (none: two blanks)
//   upload <path> <category id>          check-nickname <text>        set-nickname <text>
//   metadata <asset id>[ <name>=<value>...]                           add-category <asset id> <category>
//   move <asset id> <from category> <to category>                     unshare <asset id>
//   flag <asset id> <reason> <text>      visible|favorite <asset id> true|false
//   rate <asset id> <rate>               release
// Result lines: "<command> <code>[ <detail>]". Searches add the total and the ids of the hits
// served ("," between them); asset adds its id and the category paths kept ("|" between them);
// session adds the nickname the service reads back. An upload's callback adds
// "upload-callback <percent> <asset id>" when it ends (100 and the id, or -1), never before the
// upload's own line. The tree comes on its line without its line breaks. A line the driver
// cannot read gives "<command> unknown" or "<command> bad-arguments".

#include "content_host_driver.h"

#include <pcu/content/dam.h>
#include <pcu/messaging_system.h>
#include <win/com.h>

#include <windows.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string ReadFileText(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // A script is a few lines: anything past 1 MiB is not one.
    while (text.size() < (1u << 20) && ::ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        text.append(chunk, got);
    ::CloseHandle(file);
    return text;
}

std::wstring ScriptPath(const wchar_t* baseKey) {
    if (!baseKey || !*baseKey) return {};
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        wchar_t value[MAX_PATH + 1] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        if (::RegGetValueW(root, baseKey, L"ContentHostScript", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
            value[0])
            return value;
    }
    return {};
}

// The result file, written from the user-interface thread and from an upload's worker.
class ResultFile {
public:
    void Open(const std::wstring& path) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_path = path;
        HANDLE file = ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    void Line(const std::wstring& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_path.empty()) return;
        HANDLE file = ::CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        const std::string line = Utf8(text) + "\n";
        DWORD written = 0;
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        ::CloseHandle(file);
    }
private:
    std::mutex m_lock;
    std::wstring m_path;
};

// The lines of one upload's callback wait until the upload's own line is written: the worker
// may end before the call returns, and a failure is reported at once on the calling thread.
struct UploadLines {
    std::mutex lock;
    bool announced = false;
    std::vector<std::wstring> early;
};

std::wstring Code(const wchar_t* command, int code) { return std::wstring(command) + L" " + std::to_wstring(code); }

// "a b c" → "a", "b c".
std::pair<std::wstring, std::wstring> SplitFirst(const std::wstring& text) {
    const size_t blank = text.find(L' ');
    if (blank == std::wstring::npos) return {text, L""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

// "a b c" → "a b", "c".
std::pair<std::wstring, std::wstring> SplitLast(const std::wstring& text) {
    const size_t blank = text.rfind(L' ');
    if (blank == std::wstring::npos) return {text, L""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

bool IsNumber(const std::wstring& text) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    wcstol(text.c_str(), &end, 10);
    return end && *end == 0;
}

// The leading words a command takes ('n' a number, 'b' true or false, 'w' any word); what
// follows them is its text. Commands not listed take the rest of the line as it stands.
struct CommandShape {
    const wchar_t* command;
    const wchar_t* words;
};
constexpr CommandShape kShapes[] = {
    {L"category", L"nn"}, {L"actions", L"nnn"}, {L"asset", L"w"}, {L"metadata", L"n"},
    {L"add-category", L"nn"}, {L"move", L"nnn"}, {L"unshare", L"n"}, {L"flag", L"nn"},
    {L"visible", L"nb"}, {L"favorite", L"nb"}, {L"rate", L"nn"},
};

// False when the command's leading words are missing or of the wrong kind.
bool ReadWords(const std::wstring& command, const std::wstring& rest, std::vector<std::wstring>& words,
               std::wstring& text) {
    words.clear();
    text = rest;
    for (const CommandShape& shape : kShapes) {
        if (command != shape.command) continue;
        for (const wchar_t* kind = shape.words; *kind; ++kind) {
            auto [word, after] = SplitFirst(text);
            if (word.empty() || (*kind == L'n' && !IsNumber(word)) ||
                (*kind == L'b' && word != L"true" && word != L"false"))
                return false;
            words.push_back(word);
            text = after;
        }
    }
    return true;
}

int Number(const std::wstring& text) { return static_cast<int>(wcstol(text.c_str(), nullptr, 10)); }

std::wstring NodeText(IXMLDOMNode* node) {
    win::Bstr text;
    if (!node || node->get_text(text.put()) != S_OK) return {};
    return text.c_str();
}

// The answers' elements are in the service's namespace: the paths match local names.
std::vector<win::ComPtr<IXMLDOMNode>> Select(IXMLDOMNode* from, const wchar_t* xpath) {
    std::vector<win::ComPtr<IXMLDOMNode>> out;
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr query(xpath);
    if (!from || from->selectNodes(query.get(), list.put()) != S_OK || !list) return out;
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        if (list->nextNode(node.put()) != S_OK || !node) break;
        out.push_back(std::move(node));
    }
    return out;
}

// The texts of the nodes, joined with the separator.
std::wstring Joined(const std::vector<win::ComPtr<IXMLDOMNode>>& nodes, const wchar_t* separator) {
    std::wstring out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += separator;
        out += NodeText(node.get());
    }
    return out;
}

// "<command> <code> <total>[ <ids of the hits>]".
std::wstring SearchLine(const wchar_t* command, int code, int total, const PCUXmlDocument& hits) {
    std::wstring line = Code(command, code) + L" " + std::to_wstring(total);
    const std::wstring ids = code == 0 ? Joined(Select(hits.get(), L"//*[local-name()='multiRef']/*[local-name()='asset']/*[local-name()='id']"), L",") : std::wstring();
    return ids.empty() ? line : line + L" " + ids;
}

}  // namespace

void RunContentHostScript(IMessagingSystem* system, const wchar_t* baseKey) {
    if (!system) return;
    const std::wstring scriptPath = ScriptPath(baseKey);
    if (scriptPath.empty()) return;
    std::istringstream script(ReadFileText(scriptPath));
    auto results = std::make_shared<ResultFile>();
    IDAM* dam = nullptr;
    for (std::string raw; std::getline(script, raw);) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const auto [command, rest] = SplitFirst(Wide(raw));
        if (command.empty()) continue;
        if (command == L"result") {
            results->Open(rest);
            continue;
        }
        if (!dam) dam = system->GetDAM();
        if (!dam) {
            results->Line(command + L" no-client");
            continue;
        }
        std::vector<std::wstring> w;
        std::wstring text;
        if (!ReadWords(command, rest, w, text)) {
            results->Line(command + L" bad-arguments");
            continue;
        }
        if (command == L"session") {
            // The nickname read opens the session first.
            wchar_t nickname[256] = {};
            uint64_t size = 256;
            const int code = dam->GetUserNickname(nickname, &size);
            results->Line(Code(L"session", code) + (code == 0 ? L" " + std::wstring(nickname) : L""));
        } else if (command == L"tree") {
            // A buffer that fits a usual tree: each call may fetch the document again.
            std::vector<wchar_t> tree(65536, L'\0');
            uint64_t size = tree.size();
            int code = dam->GetCategoryTree(true, tree.data(), &size);
            if (code == ePCU_BUFFER_TOO_SMALL) {
                tree.assign(static_cast<size_t>(size) + 1, L'\0');
                size = tree.size();
                code = dam->GetCategoryTree(true, tree.data(), &size);
            }
            std::wstring treeText = code == 0 ? std::wstring(tree.data()) : std::wstring();
            std::wstring flat;
            for (wchar_t c : treeText)
                if (c != L'\r' && c != L'\n' && c != L'\t') flat += c;
            results->Line(Code(L"tree", code) + (code == 0 ? L" " + flat : L""));
        } else if (command == L"search") {
            int total = 0;
            PCUXmlDocument hits;
            const int code = dam->Search(rest.c_str(), 0, 0, L"", 1, 20, &total, hits);
            results->Line(SearchLine(L"search", code, total, hits));
        } else if (command == L"category") {
            int total = 0;
            PCUXmlDocument hits;
            const int code = dam->SearchCategoryNode(text.c_str(), 0, L"", Number(w[0]), Number(w[1]), &total, hits);
            results->Line(SearchLine(L"category", code, total, hits));
        } else if (command == L"actions") {
            int total = 0;
            PCUXmlDocument hits;
            const int code = dam->SearchByUserAction(Number(w[0]), text.c_str(), nullptr, nullptr, 0, L"",
                                                     Number(w[1]), Number(w[2]), &total, hits);
            results->Line(SearchLine(L"actions", code, total, hits));
        } else if (command == L"asset") {
            PCUXmlDocument data;
            const int code = dam->GetAssetData(w[0].c_str(), data);
            std::wstring line = Code(L"asset", code);
            const auto assets = Select(code == 0 ? data.get() : nullptr, L"//*[local-name()='multiRef']/*[local-name()='asset']");
            if (!assets.empty()) {
                line += L" " + Joined(Select(assets[0].get(), L"*[local-name()='id']"), L",");
                line += L" " + Joined(Select(assets[0].get(), L"*[local-name()='categoryPaths']/*[local-name()='categoryPaths']"), L"|");
            }
            results->Line(line);
        } else if (command == L"download") {
            const auto [url, folder] = SplitLast(rest);
            results->Line(Code(L"download", dam->DownloadFile(url.c_str(), false, folder.c_str(), false, {})));
        } else if (command == L"downloads") {
            const auto [list, folder] = SplitLast(rest);
            results->Line(Code(L"downloads", dam->DownloadFiles(list.c_str(), false, folder.c_str(), false)));
        } else if (command == L"upload") {
            const auto [path, category] = SplitLast(rest);
            auto lines = std::make_shared<UploadLines>();
            DamUploadCallback callback = [results, lines](int percent, int assetId) {
                // Progress reports carry no id; the end is the new id, or -1.
                if (assetId == 0 && percent != -1) return ePCU_SUCCESS;
                const std::wstring line =
                    L"upload-callback " + std::to_wstring(percent) + L" " + std::to_wstring(assetId);
                std::lock_guard<std::mutex> hold(lines->lock);
                if (lines->announced)
                    results->Line(line);
                else
                    lines->early.push_back(line);
                return ePCU_SUCCESS;
            };
            const int code = dam->UploadFileAsset(path.c_str(), _wtoi(category.c_str()), true, callback);
            std::lock_guard<std::mutex> hold(lines->lock);
            results->Line(Code(L"upload", code));
            for (const std::wstring& line : lines->early) results->Line(line);
            lines->announced = true;
        } else if (command == L"check-nickname") {
            results->Line(Code(L"check-nickname", dam->CheckUserNickname(rest.c_str())));
        } else if (command == L"set-nickname") {
            results->Line(Code(L"set-nickname", dam->SetUserNickname(rest.c_str())));
        } else if (command == L"metadata") {
            std::vector<std::wstring> names, values;
            for (std::wstring pairs = text; !pairs.empty();) {
                auto [pair, after] = SplitFirst(pairs);
                pairs = after;
                if (pair.empty()) continue;
                const size_t equals = pair.find(L'=');
                names.push_back(pair.substr(0, equals));
                values.push_back(equals == std::wstring::npos ? std::wstring() : pair.substr(equals + 1));
            }
            std::vector<const wchar_t*> nameList, valueList;
            for (size_t i = 0; i < names.size(); ++i) {
                nameList.push_back(names[i].c_str());
                valueList.push_back(values[i].c_str());
            }
            nameList.push_back(nullptr);
            valueList.push_back(nullptr);
            results->Line(Code(L"metadata", dam->UpdateAssetMetadata(Number(w[0]), nameList.data(), valueList.data())));
        } else if (command == L"add-category") {
            results->Line(Code(L"add-category", dam->UpdateAssetCategory(Number(w[0]), Number(w[1]))));
        } else if (command == L"move") {
            results->Line(Code(L"move", dam->MoveAssetIdToCateGory(Number(w[0]), Number(w[1]), Number(w[2]))));
        } else if (command == L"unshare") {
            results->Line(Code(L"unshare", dam->UnshareAsset(Number(w[0]))));
        } else if (command == L"flag") {
            results->Line(Code(L"flag", dam->FlagAsset(Number(w[0]), Number(w[1]), text.c_str())));
        } else if (command == L"visible" || command == L"favorite") {
            const bool on = w[1] == L"true";
            const int id = Number(w[0]);
            results->Line(Code(command.c_str(),
                               command == L"visible" ? dam->SetAssetVisibility(id, on) : dam->SetAssetFavorite(id, on)));
        } else if (command == L"rate") {
            results->Line(Code(L"rate", dam->RateAsset(Number(w[0]), Number(w[1]))));
        } else if (command == L"release") {
            const int code = dam->Release();
            dam = nullptr;
            results->Line(Code(L"release", code));
        } else {
            results->Line(command + L" unknown");
        }
    }
    // A script without "release" still leaves nothing running.
    if (dam) dam->Release();
}
