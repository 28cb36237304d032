#pragma once
// The routing of a capture to its destinations: the output record (declared with the
// outputs it goes to), its release, and the whole-image stretch the conversions share.

#include "engine/outputs.h"

#include <windows.h>

struct _RIMAGE;
struct _RS;

// Frees a record made by CapturePropertySheet::BuildCaptureOutput: its image (palette
// first), then the record.
void FreeCaptureOutput(CaptureOutput* output);

// Stretches the whole source image onto the whole destination image (zero origins, no clip
// rectangles, no mask). rs may be null.
int StretchWholeImage(_RS* rs, _RIMAGE* dest, long destWidth, long destHeight, _RIMAGE* source, long srcWidth,
                      long srcHeight);
