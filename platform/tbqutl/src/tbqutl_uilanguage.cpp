// The user-interface language object: loads resource libraries from the program's folder
// and turns the stored names of built-in presets into their display texts.

#include <tbqutl/tbqutl.h>

#include <mutex>
#include <vector>

namespace {

constexpr wchar_t kPresetPrefix[] = L"TobekDefaultID_";
// sizeof counts the terminating null, so one is taken off; the prefix is 15 characters long.
constexpr int kPresetPrefixLength = static_cast<int>(sizeof(kPresetPrefix) / sizeof(wchar_t)) - 1;

// The decimal number after the built-in prefix (1..65535, a string id), 0 when the name is not
// of that form.
unsigned PresetNumber(const wchar_t* name) {
    if (!name) return 0;
    CString text(name);
    // A name that is the prefix alone has no digits and is rejected here, so the loop below reads
    // at least one character.
    if (text.GetLength() <= kPresetPrefixLength) return 0;
    if (text.Left(kPresetPrefixLength).CompareNoCase(kPresetPrefix) != 0) return 0;
    unsigned number = 0;
    for (int i = kPresetPrefixLength; i < text.GetLength(); ++i) {
        wchar_t ch = text[i];
        if (ch < L'0' || ch > L'9') return 0;
        number = number * 10 + static_cast<unsigned>(ch - L'0');
        // Checked after each digit, so number never exceeds 655359 before the test and a long run
        // of digits cannot overflow it. Leading zeros are accepted, and a name whose number is 0
        // looks the same as one not of the form.
        if (number > 65535) return 0;
    }
    return number;
}

class UILanguage final : public IGLB_UILanguage {
public:
    bool Start() override {
        std::lock_guard<std::mutex> hold(lock_);
        started_ = true;
        return true;
    }

    void Stop() override {
        std::lock_guard<std::mutex> hold(lock_);
        // Balances the LoadLibraryW of each entry. Module handles handed out earlier must not be
        // used after this.
        for (auto& library : libraries_) ::FreeLibrary(library.module);
        libraries_.clear();
        started_ = false;
    }

    // The handle stays owned by this object until Stop, so callers must not free it. Asking again
    // for the same name, in any letter case, returns the handle already held.
    HMODULE LoadResourceLibrary(const wchar_t* fileName) override {
        if (!fileName || !*fileName) return nullptr;
        CString name(fileName);
        // Only a bare file name: resources come from the program's own folder.
        if (name.Find(L'\\') >= 0 || name.Find(L'/') >= 0 || name.Find(L':') >= 0 || name.Find(L"..") >= 0) {
            return nullptr;
        }
        // Held across the search and the load, so two threads asking for one name cannot both add
        // it.
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& library : libraries_) {
            if (library.name.CompareNoCase(name) == 0) return library.module;
        }
        CString folder = INIGetProgramsDir();
        if (folder.IsEmpty()) return nullptr;
        CString path = folder + L"\\" + name;
        HMODULE module = ::LoadLibraryW(path);
        if (!module) return nullptr;
        libraries_.push_back({name, module});
        return module;
    }

    HMODULE GetResourceLibrary() const override {
        std::lock_guard<std::mutex> hold(lock_);
        // The library loaded first serves all text lookups, so the order of the
        // LoadResourceLibrary calls matters.
        return libraries_.empty() ? nullptr : libraries_.front().module;
    }

    unsigned GetPresetDisplayText(const wchar_t* storedName, CString& display) override {
        unsigned number = PresetNumber(storedName);
        display = storedName ? storedName : L"";
        if (number == 0) return 0;
        // GetResourceLibrary takes lock_ itself; the mutex is not recursive, so it must not be
        // held here.
        HMODULE resources = GetResourceLibrary();
        CString text;
        // Without a library or a non-empty string, display keeps the stored name, yet the number
        // is still returned.
        if (resources && text.LoadString(resources, number) && !text.IsEmpty()) display = text;
        return number;
    }

    bool IsBuiltInPresetName(const wchar_t* name) override {
        if (!name) return false;
        return CString(name).CompareNoCase(L"TobekDefaultID_10980") == 0 ||
               CString(name).CompareNoCase(L"TobekDefaultID_10981") == 0;
    }

    // The reverse of PresetNumber, without its range check: a name made from 0 or 70000 is read
    // back as 0.
    CString GetPresetNameFromNumber(unsigned number) override {
        CString name;
        name.Format(L"%s%u", kPresetPrefix, number);
        return name;
    }

private:
    struct Library {
        CString name;
        HMODULE module;
    };
    mutable std::mutex lock_;
    std::vector<Library> libraries_;
    bool started_ = false;
};

}  // namespace

IGLB_UILanguage* IGLB_UILanguage::GetInst() {
    // Never destroyed: callers reach it during process exit, after static destructors may run.
    static UILanguage* instance = new UILanguage();
    return instance;
}

// Gives an empty string when no library is loaded or the id has no string.
CString UTLLoadString(UINT id) {
    CString text;
    HMODULE resources = IGLB_UILanguage::GetInst()->GetResourceLibrary();
    if (resources && text.LoadString(resources, id)) return text;
    return CString();
}
