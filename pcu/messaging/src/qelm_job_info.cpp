// The job-id rule, the postponement clock and a download-manager job's registry record.
// Dates are stored in the invariant locale: the library and the manager read each other's text.

#include <pcu/messaging/qelm_job.h>

#include <pcu/pcu_files.h>
#include <pcu/pcu_registry.h>

#include <oleauto.h>

bool PCUIsValidJobId(const wchar_t* jobId) {
    if (!jobId || !*jobId) return false;
    const WStringEx id(jobId);
    if (id.GetLength() > 64 || id == L"." || id == L".." || PCUIsReservedDeviceName(id)) return false;
    for (int i = 0; i < id.GetLength(); ++i) {
        const wchar_t c = id.GetAt(i);
        const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                        c == L'.' || c == L'_' || c == L'-';
        if (!ok) return false;
    }
    return true;
}

namespace {

QelmClock g_clock = nullptr;

DATE SystemNow() {
    SYSTEMTIME local = {};
    ::GetLocalTime(&local);
    local.wMilliseconds = 0;
    DATE now = 0;
    ::SystemTimeToVariantTime(&local, &now);
    return now;
}

// Automation dates count days from 1899-12-30 with the time as an unsigned fraction, so
// before that day the number is not linear; convert to a linear day count for arithmetic.
double Linear(DATE date) {
    if (date >= 0) return date;
    const double day = static_cast<double>(static_cast<long long>(date));  // towards zero
    return day - (date - day);
}

}  // namespace

void QelmSetClock(QelmClock clock) { g_clock = clock; }
DATE QelmNow() { return g_clock ? g_clock() : SystemNow(); }

CQelmJobInfo::~CQelmJobInfo() = default;

WStringEx CQelmJobInfo::GetJobId() const { return m_jobId.IsEmpty() ? WStringEx(L"DefaultJob") : m_jobId; }

// The id becomes a key name: only the validated form (or the empty id) reaches the registry.
bool CQelmJobInfo::Usable() const { return !m_rootKey.IsEmpty() && (m_jobId.IsEmpty() || PCUIsValidJobId(m_jobId)); }

WStringEx CQelmJobInfo::GetPendingJobKey() const { return m_rootKey + L"\\Qelm\\PendingJobs\\" + GetJobId(); }
WStringEx CQelmJobInfo::GetScheduleKey() const { return m_rootKey + L"\\Qelm\\Schedules\\" + GetJobId(); }
WStringEx CQelmJobInfo::GetCanceledKey() const { return m_rootKey + L"\\Qelm\\Canceled\\"; }

void CQelmJobInfo::LoadState() {
    m_state = -1;
    if (!Usable()) return;
    DWORD state = 0;
    if (PCURegReadDWORD(HKEY_CURRENT_USER, GetPendingJobKey(), L"state", state)) m_state = static_cast<int>(state);
}

void CQelmJobInfo::SaveState() {
    if (Usable()) PCURegWriteDWORD(HKEY_CURRENT_USER, GetPendingJobKey(), L"state", static_cast<DWORD>(m_state));
}

bool CQelmJobInfo::DeletePendingJob() {
    if (!Usable()) return false;
    return ::RegDeleteTreeW(HKEY_CURRENT_USER, GetPendingJobKey()) == ERROR_SUCCESS;
}

bool CQelmJobInfo::IsCanceled() const {
    if (!Usable()) return false;
    DWORD canceled = 0;
    return PCURegReadDWORD(HKEY_CURRENT_USER, GetCanceledKey(), m_jobId, canceled) && canceled != 0;
}

void CQelmJobInfo::SetCanceled(bool canceled) {
    if (Usable()) PCURegWriteDWORD(HKEY_CURRENT_USER, GetCanceledKey(), m_jobId, canceled ? 1 : 0);
}

WStringEx CQelmJobInfo::GetScheduleDate() const {
    if (!Usable()) return WStringEx();
    return PCURegGetString(HKEY_CURRENT_USER, GetScheduleKey(), L"Date");
}

void CQelmJobInfo::SetSchedule(int days) {
    if (!Usable()) return;
    const WStringEx key = GetScheduleKey();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    if (days == -1) return;
    const DATE when = QelmNow() + days;
    BSTR text = nullptr;
    if (FAILED(::VarBstrFromDate(when, LOCALE_INVARIANT, 0, &text)) || !text) return;
    PCURegWriteString(HKEY_CURRENT_USER, key, L"Date", text);
    ::SysFreeString(text);
}

bool CQelmJobInfo::ReadScheduleDate(DATE& date) const {
    WStringEx text = GetScheduleDate();
    if (text.IsEmpty()) return false;
    return SUCCEEDED(::VarDateFromStr(text.GetBuffer(0), LOCALE_INVARIANT, 0, &date));
}

bool CQelmJobInfo::IsScheduleDue() const {
    DATE date = 0;
    if (!ReadScheduleDate(date)) return true;
    return Linear(QelmNow()) > Linear(date);
}

int CQelmJobInfo::GetDaysUntilSchedule() const {
    DATE date = 0;
    if (!ReadScheduleDate(date)) return -1;
    return static_cast<int>(Linear(date) - Linear(QelmNow()));
}
