// Feature-use counting: the counter and its totals under "<base>\featureusg", the request
// part that reports them and the subtraction once the server acknowledged them.

#include <pcu/messaging/feature_tracker.h>

#include <pcu/pcu_registry.h>

#include <initializer_list>

namespace {

// Holds the counts that BuildRequest reports and ClearReported reduces. The "Totals" subkey that
// TrackFeatureUsage also raises lies below it, so neither of the two touches it.
WStringEx CounterKey(const WStringEx& base) { return base + L"\\featureusg"; }

}  // namespace

bool WFeatureTracker::TrackFeatureUsage(const wchar_t* featureId) {
    if (!featureId || !*featureId || GetRegistryBase().IsEmpty()) return false;
    bool ok = true;
    for (const wchar_t* sub : {L"\\featureusg", L"\\featureusg\\Totals"}) {
        const WStringEx key = GetRegistryBase() + sub;
        DWORD count = 0;
        PCURegReadDWORD(HKEY_CURRENT_USER, key, featureId, count);
        // The write stands before "&& ok" so that the second key is still written when the first
        // write failed.
        ok = PCURegWriteDWORD(HKEY_CURRENT_USER, key, featureId, count + 1) && ok;
    }
    return ok;
}

WStringEx WFeatureTracker::BuildRequest() {
    // Cleared before the early returns, so an acknowledgement that follows an empty request
    // subtracts nothing left over from an older one.
    m_reported.clear();
    if (GetRegistryBase().IsEmpty()) return WStringEx();
    const WStringEx key = CounterKey(GetRegistryBase());
    WStringEx lines;
    for (const WStringEx& name : PCURegListValueNames(HKEY_CURRENT_USER, key)) {
        DWORD count = 0;
        // Only true DWORD counters count; PCURegReadDWORD also takes 4-byte binaries.
        DWORD type = 0, size = sizeof(count);
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, &type, &count, &size) != ERROR_SUCCESS)
            continue;
        // ClearReported leaves acknowledged counters in place with the value 0; they have nothing
        // new to report.
        if (count == 0) continue;
        m_reported[name] = count;
        WStringEx line;
        line.Format(L"<feature_usage id=\"%s\" usagecount=\"%d\" />\n",
                    static_cast<const wchar_t*>(PCUEscapeXmlValue(name)), static_cast<int>(count));
        lines += line;
    }
    if (lines.IsEmpty()) return WStringEx();
    WStringEx part;
    part.Format(L"<request version=\"1\" type=\"feature_usage_track\">\n<feature_usage_list>\n%s</feature_usage_list>\n"
                L"</request>\n",
                static_cast<const wchar_t*>(lines));
    return part;
}

// Subtracts instead of deleting, so uses counted after the request was built stay for the next
// one: 5 reported and 7 stored leaves 2.
void WFeatureTracker::ClearReported() {
    if (GetRegistryBase().IsEmpty()) return;
    const WStringEx key = CounterKey(GetRegistryBase());
    for (const auto& [name, reported] : m_reported) {
        DWORD current = 0;
        PCURegReadDWORD(HKEY_CURRENT_USER, key, name, current);
        // The counts are unsigned: with 3 stored and 5 reported a bare subtraction would wrap to a
        // huge number, so the result stops at 0.
        PCURegWriteDWORD(HKEY_CURRENT_USER, key, name, current > reported ? current - reported : 0);
    }
    m_reported.clear();
}
