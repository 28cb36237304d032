#pragma once
// The engine records made at start-up: what the grab and the image conversion work through.

#include <capture_settings.h>

class CapturePropertySheet;

struct CaptureImageConverter {
    CaptureSettings* Settings = nullptr;
};

struct CaptureEngine {
    CapturePropertySheet* MainWindow = nullptr;
    CaptureSettings* Settings = nullptr;
    CaptureImageConverter* Converter = nullptr;
};
