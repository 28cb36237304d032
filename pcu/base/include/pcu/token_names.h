#pragma once
// The process-wide token-name registry: token names (as written between "<" and ">") to the
// numeric ids by which value providers are asked; built-in names plus those plug-ins add.

#include <pcu/wstring_ex.h>

#include <map>

class PCUTokenRegistry {
public:
    PCUTokenRegistry();  // filled with the built-in names
    virtual ~PCUTokenRegistry();

    // The id of a name (any case, without the angle brackets); 0 when unknown or null.
    int Lookup(const wchar_t* name) const;
    // Adds a name with an id; false (and a level-2 log line) when the name is already present,
    // whose id then stays.
    bool Add(int id, const wchar_t* name);

private:
    std::map<WStringEx, int> m_names;  // lower-cased name -> id
};

// Creates and fills the registry unless it exists. Always true.
bool PCUCreateTokenRegistry();
// The registry, created first when needed (also after PCUDestroyTokenRegistry).
PCUTokenRegistry* PCUGetTokenRegistry();
// Deletes the registry (names that plug-ins added go with it). Always true.
bool PCUDestroyTokenRegistry();

// The fixed ids of the built-in names, which value providers test for.
enum PCUTokenId : int {
    PCU_TOKEN_TOTALLAUNCHCOUNT = 1,
    PCU_TOKEN_PRODUCTTITLE = 2,
    PCU_TOKEN_LC = 11,
    PCU_TOKEN_LICENSE = 12,
    PCU_TOKEN_SVRCKS = 13,
    PCU_TOKEN_PCID = 14,
    PCU_TOKEN_LANGPATH = 16,
    PCU_TOKEN_LANGCODE = 17,
    PCU_TOKEN_SOURCEID = 20,
    PCU_TOKEN_PARENTSOURCEID = 21,
    PCU_TOKEN_ISPRODUCT = 22,
    PCU_TOKEN_HWID = 23,
    PCU_TOKEN_KOLVCUSTID = 25,
    PCU_TOKEN_KOLVPRODUCT = 26,
    PCU_TOKEN_KOLVSERVICETAG = 27,
    PCU_TOKEN_FEATUREID = 28,
    PCU_TOKEN_VERSION = 29,
    PCU_TOKEN_APPCONTEXT = 32,
    PCU_TOKEN_HDID = 33,
    PCU_TOKEN_PROFILEID = 35,
    PCU_TOKEN_RUNTIMEEVENT = 42,
    PCU_TOKEN_MACHINEID = 43,
    PCU_TOKEN_MAJORVERSION = 46,
    PCU_TOKEN_STORAGE = 49,
    PCU_TOKEN_MAJORANDMINORVERSION = 50,
    PCU_TOKEN_COMPANYNAME = 57,
    PCU_TOKEN_USERNICKNAME = 58,
    PCU_TOKEN_USERSCORE = 59,
    PCU_TOKEN_TOBEKCOMSERVER = 60,
};
