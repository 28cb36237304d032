#pragma once
// The settings operations bound to the application object: its settings host and the
// raster engine's virtual-memory keys, which start-up reads and the save writes.

#include "settings_host.h"

class CCaptureApp;

// The application object as a settings host (its record, placement, units and owned texts).
SettingsHost& AppSettingsHost();

// Start-up: reads VMUseCompression, VMMax (clamped 20..95), VMBlockSize, VMPageSize and the
// two swap folders of "CaptureInfo" into the application object (folders default to the
// temporary folder).
void ReadRasterEngineSettings(CCaptureApp& app);
// Writes the four numbers back to "CaptureInfo"; CCaptureProfile::SaveSettings calls it after
// a complete save, so they are written exactly when the settings are saved. Nonzero on success.
int WriteRasterEngineSettings(CCaptureApp& app);
