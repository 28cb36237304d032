#pragma once
// The product data component of a product core: what the installation says about the product,
// read from values under the product's base key (HKLM, the per-user hive where noted), so
// installs and tests set it with ordinary registry values.
//
// HKLM <base key>:
//   "License"          REG_SZ   product edition identifier (token License, folder names)
//   "ProductKey"       REG_SZ   product key text, at least 4 characters (schedule ids);
//                               missing or shorter: "SnarvCapture"
//   "ProductID"        REG_SZ   product identifier (token plug-ins)
//   "ProductCode"      REG_SZ   product code, at most 10 characters are used
//   "SuppressionFlags" REG_DWORD bit 0 suppresses the resource center and push pop-ups
//   "ProfileID"        REG_SZ   the user's account profile id (token ProfileID); the per-user
//                               hive first, since the account belongs to the user
// HKLM <base key>\Overrides: named override values (GetOverrideValue).

#include <windows.h>

#include <pcu/wstring_ex.h>

#include <map>

class WPCUScheduleDataIter;

class CPCUProductData {
public:
    static constexpr const wchar_t* kDefaultProductKey = L"SnarvCapture";

    CPCUProductData() = default;
    virtual ~CPCUProductData();

    // Step 4 of a core's initialisation: the product data file (install folder joined with its
    // name), the default product data file, the qualifier and the base registry key.
    void SetProductFiles(const wchar_t* productDataFile, const wchar_t* defaultProductDataFile,
                         const wchar_t* productQualifier, const wchar_t* baseKey);
    void SetOverrideTable(const std::map<WStringEx, WStringEx>* table) { m_overrides = table; }
    // The registry is the data: always ready.
    bool IsDataReady() const { return true; }
    // Reads the values above under the base key; true.
    bool LoadData();

    const WStringEx& GetEditionId() const { return m_license; }
    const WStringEx& GetProductId() const { return m_productId; }
    const WStringEx& GetProductKeyName() const { return m_productKey; }
    const WStringEx& GetProductCode() const { return m_productCode; }
    DWORD GetSuppressionFlags() const { return m_suppressionFlags; }
    const WStringEx& GetProfileId() const { return m_profileId; }
    // A named override: the configuration's table first, then "<base>\Overrides" in HKLM;
    // copy-out with the size in characters (the value's length afterwards).
    bool GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) const;
    // No product state rules the resource center out here.
    bool RulesOutResourceCenter(int when) const;
    // Opens the resource-center schedule under "<rcRoot>\ResourceCenter\TobekReg" with the id
    // of the product key and the default one-entry schedule (step 1, every launch, limit 1),
    // and enters this process into the schedule's instance counter.
    bool OpenResourceCenterSchedule(WPCUScheduleDataIter& schedule, const wchar_t* resourceCenterRoot);
    // The 12-character schedule id from the product key's first four characters, three times.
    void MakeScheduleId(char id[13]) const;
    // The core-map refresh that the front object's message-data refresh returns: nothing to do.
    int Refresh(int, int, int) { return 0; }

private:
    WStringEx m_productDataFile;
    WStringEx m_defaultProductDataFile;
    WStringEx m_qualifier;
    WStringEx m_baseKey;
    WStringEx m_license;
    WStringEx m_productId;
    WStringEx m_productKey = kDefaultProductKey;
    WStringEx m_productCode;
    DWORD m_suppressionFlags = 0;
    WStringEx m_profileId;
    const std::map<WStringEx, WStringEx>* m_overrides = nullptr;
};
