// The token-name registry: the built-in name table and the process-wide instance. No lock:
// it is filled on the user-interface thread before other threads replace tokens.

#include <pcu/pcu_log.h>
#include <pcu/token_names.h>

namespace {

struct TokenRow {
    const wchar_t* name;
    int id;
};

// The row with a null name ends the table, because the constructor's loop tests only that field,
// so new rows must go above it.
const TokenRow kBuiltInTokens[] = {
    {L"TotalLaunchCount", PCU_TOKEN_TOTALLAUNCHCOUNT},
    {L"ProductTitle", PCU_TOKEN_PRODUCTTITLE},
    {L"LC", PCU_TOKEN_LC},
    {L"License", PCU_TOKEN_LICENSE},
    {L"SVRCKS", PCU_TOKEN_SVRCKS},
    {L"PCID", PCU_TOKEN_PCID},
    {L"LangPath", PCU_TOKEN_LANGPATH},
    {L"LangCode", PCU_TOKEN_LANGCODE},
    {L"SourceID", PCU_TOKEN_SOURCEID},
    {L"ParentSourceID", PCU_TOKEN_PARENTSOURCEID},
    {L"IsProduct", PCU_TOKEN_ISPRODUCT},
    {L"HWID", PCU_TOKEN_HWID},
    {L"KOLVCUSTID", PCU_TOKEN_KOLVCUSTID},
    {L"KOLVPRODUCT", PCU_TOKEN_KOLVPRODUCT},
    {L"KOLVSERVICETAG", PCU_TOKEN_KOLVSERVICETAG},
    {L"FeatureID", PCU_TOKEN_FEATUREID},
    {L"Version", PCU_TOKEN_VERSION},
    {L"AppContext", PCU_TOKEN_APPCONTEXT},
    {L"HDID", PCU_TOKEN_HDID},
    {L"ProfileID", PCU_TOKEN_PROFILEID},
    {L"RuntimeEvent", PCU_TOKEN_RUNTIMEEVENT},
    {L"MachineID", PCU_TOKEN_MACHINEID},
    {L"MajorVersion", PCU_TOKEN_MAJORVERSION},
    {L"storage", PCU_TOKEN_STORAGE},
    {L"MajorandMinorVersion", PCU_TOKEN_MAJORANDMINORVERSION},
    {L"companyname", PCU_TOKEN_COMPANYNAME},
    {L"usernickname", PCU_TOKEN_USERNICKNAME},
    {L"userscore", PCU_TOKEN_USERSCORE},
    {L"TobekComServer", PCU_TOKEN_TOBEKCOMSERVER},
    {nullptr, 0},
};

// Null until first use and null again after PCUDestroyTokenRegistry. The functions below own the
// instance, and callers only borrow it.
PCUTokenRegistry* g_tokenRegistry = nullptr;

}  // namespace

// Keys are stored in lower case, so "LangCode" is kept as "langcode". Lookup and Add fold their
// argument the same way, and the three must stay in step or names would stop matching.
PCUTokenRegistry::PCUTokenRegistry() {
    for (const TokenRow* row = kBuiltInTokens; row->name; ++row) {
        WStringEx name(row->name);
        name.MakeLower();
        m_names.emplace(name, row->id);
    }
}

PCUTokenRegistry::~PCUTokenRegistry() = default;

// Folds its own copy of the name, so "LANGCODE" and "langcode" give the same id. The result 0
// stands for an unknown name, and ReplaceTokens skips such a token, so a name registered with id 0
// would never be replaced.
int PCUTokenRegistry::Lookup(const wchar_t* name) const {
    WStringEx key(name);
    key.MakeLower();
    auto it = m_names.find(key);
    return it == m_names.end() ? 0 : it->second;
}

// The first registration of a name wins. Built-in names go in during construction, so a plug-in
// cannot rebind them: the attempt is logged and false is returned with the old id kept.
bool PCUTokenRegistry::Add(int id, const wchar_t* name) {
    WStringEx key(name);
    key.MakeLower();
    if (m_names.find(key) != m_names.end()) {
        PCULog(WStringEx(L"Token Name Duplicated: ") + key, 2);
        return false;
    }
    m_names.emplace(key, id);
    return true;
}

bool PCUCreateTokenRegistry() {
    if (!g_tokenRegistry) g_tokenRegistry = new PCUTokenRegistry();
    return true;
}

PCUTokenRegistry* PCUGetTokenRegistry() {
    PCUCreateTokenRegistry();
    return g_tokenRegistry;
}

// Clearing the pointer lets a later PCUGetTokenRegistry build a fresh registry, but that one holds
// just the built-in names. Pointers handed out earlier are invalid after this call.
bool PCUDestroyTokenRegistry() {
    delete g_tokenRegistry;
    g_tokenRegistry = nullptr;
    return true;
}
