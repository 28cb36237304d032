// The product data component: the product's edition, key, identifier, code, suppression flags
// and override values from the registry, and the opening of the resource-center schedule with
// its instance counter.

#include <pcu/product_data.h>

#include <pcu/pcu_folders.h>
#include <pcu/pcu_registry.h>
#include <pcu/schedule.h>

#include <cstring>

CPCUProductData::~CPCUProductData() = default;

void CPCUProductData::SetProductFiles(const wchar_t* productDataFile, const wchar_t* defaultProductDataFile,
                                      const wchar_t* productQualifier, const wchar_t* baseKey) {
    m_productDataFile = productDataFile;
    m_defaultProductDataFile = defaultProductDataFile;
    m_qualifier = productQualifier;
    m_baseKey = baseKey;
}

bool CPCUProductData::LoadData() {
    m_license = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"License");
    m_productId = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"ProductID");
    m_productCode = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"ProductCode").Left(10);
    // Schedule ids take the key's first four characters: a shorter key would give an id that
    // other products share.
    const WStringEx key = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"ProductKey");
    m_productKey = key.GetLength() >= 4 ? key : WStringEx(kDefaultProductKey);
    DWORD flags = 0;
    m_suppressionFlags = PCURegReadDWORD(HKEY_LOCAL_MACHINE, m_baseKey, L"SuppressionFlags", flags) ? flags : 0;
    m_profileId = PCURegGetString(HKEY_CURRENT_USER, m_baseKey, L"ProfileID");
    if (m_profileId.IsEmpty()) m_profileId = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey, L"ProfileID");
    return true;
}

bool CPCUProductData::GetOverrideValue(const wchar_t* name, wchar_t* buffer, DWORD* size) const {
    if (!name || !*name || !size) return false;
    WStringEx value;
    if (m_overrides) {
        auto it = m_overrides->find(WStringEx(name));
        if (it != m_overrides->end()) value = it->second;
    }
    if (value.IsEmpty() && !m_baseKey.IsEmpty())
        value = PCURegGetString(HKEY_LOCAL_MACHINE, m_baseKey + L"\\Overrides", name);
    const DWORD length = static_cast<DWORD>(value.GetLength());
    const bool copied = !value.IsEmpty() && buffer && length < *size;
    if (copied) std::memcpy(buffer, static_cast<const wchar_t*>(value), (length + 1) * sizeof(wchar_t));
    *size = length;
    return copied;
}

bool CPCUProductData::RulesOutResourceCenter(int) const { return false; }

void CPCUProductData::MakeScheduleId(char id[13]) const {
    char part[5] = {};
    ::WideCharToMultiByte(CP_ACP, 0, m_productKey, m_productKey.GetLength() < 4 ? m_productKey.GetLength() : 4, part,
                          4, nullptr, nullptr);
    PCUMakeScheduleId(id, part, part, part);
}

bool CPCUProductData::OpenResourceCenterSchedule(WPCUScheduleDataIter& schedule, const wchar_t* resourceCenterRoot) {
    char id[13] = {};
    MakeScheduleId(id);
    // Step 1: every launch at start-up, shown once.
    void* defaults = PCUMakeScheduleRecord(1, PCU_SCHEDULE_LAUNCHES_AT_START, 1, 0, 1);
    if (!defaults) return true;
    schedule.Init(defaults, WStringEx(resourceCenterRoot) + L"\\ResourceCenter\\TobekReg", id);
    // Kinds 5 and 6 count the running instances of the product: one counter file per product
    // key in the user's temporary folder, under the named mutex the schedule uses.
    int capacity = MAX_PATH;
    wchar_t temp[MAX_PATH] = {};
    if (PCUGetTempFolder(temp, capacity)) {
        WStringEx counter(temp);
        counter += m_productKey;
        counter += L".rcinstances";
        schedule.EnterInstance(m_productKey + L"RC", counter);
    }
    return true;
}
