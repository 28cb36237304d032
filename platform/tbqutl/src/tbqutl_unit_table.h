#pragma once
// The unit table shared by the unit service's conversion, parsing and control code.

#include <afx/afx.h>

namespace tbqutl {

struct UnitInfo {
    int id;
    double basePerUnit;  // base units (1/100000 cm) per unit; 0 for pixels
    int decimals;        // natural precision of formatted values
    double step;         // the unit's own automatic increment
    const wchar_t* listName;
    const wchar_t* suffix;
};

// The entry of a unit with a name, null for plain numbers and unknown ids.
const UnitInfo* FindUnit(int unit);
// Every named unit.
const UnitInfo* UnitTable(int& count);
bool IsPixelUnit(int unit);
// The pixel scale to use: 96 dpi for 0 or less.
double EffectiveScale(double scale);
CString FormatNumber(double value, int decimals);

}  // namespace tbqutl
