#pragma once
// The feature-use tracker: one counter a feature under the per-user key, reported in the
// "feature_usage_track" request part.

#include <pcu/messaging/tracker.h>

#include <map>

class WFeatureTracker : public WTracker {
public:
    // The "feature_usage_track" part with every non-zero counter; empty when there is none.
    WStringEx BuildRequest() override;
    // Takes off each counter what the last BuildRequest reported; uses counted since stay.
    void ClearReported() override;
    // Adds one to the DWORD named by the id under "<base>\featureusg" and "<base>\featureusg\Totals".
    virtual bool TrackFeatureUsage(const wchar_t* featureId);

private:
    std::map<WStringEx, DWORD> m_reported;  // feature id -> count the last request carried
};
