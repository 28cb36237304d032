// The unit service: unit ids and names, conversions between them and base units (1/100000
// cm), resolution conversions, number formatting, automatic steps and unit lists.

#include <tbqutl/tbqutl.h>

#include <cmath>
#include <cstdint>

#include "tbqutl_unit_table.h"

namespace tbqutl {

// Base units per unit of length; 0 for pixels (scale-dependent) and plain numbers.
static const UnitInfo kUnits[] = {
    {1, 254000.0, 3, 0.125, L"inches", L"in"},
    {2, 3048000.0, 3, 0.1, L"feet", L"ft"},
    {3, 10000.0, 1, 1.0, L"millimeters", L"mm"},
    {4, 10000000.0, 4, 0.01, L"meters", L"m"},
    {5, 254000.0 / 72.0, 1, 1.0, L"points", L"pt"},
    {6, 0.0, 2, 1.0, L"pixels", L"px"},
    {7, 9144000.0, 3, 0.1, L"yards", L"yd"},
    {8, 1000000.0, 2, 0.1, L"decimeters", L"dm"},
    {9, 100000.0, 2, 0.1, L"centimeters", L"cm"},
    {10, 45120.0, 2, 1.0, L"ciceros", L"cc"},
    {12, 254000.0 / 6.0, 2, 1.0, L"picas", L"pc"},
    {13, 10000000000.0, 6, 0.001, L"kilometers", L"km"},
    {14, 16093440000.0, 6, 0.001, L"miles", L"mi"},
    {15, 3760.0, 1, 1.0, L"didots", L"dd"},
    {41, 0.0, 2, 1.0, L"pixels", L"px"},
};

// The ids have gaps, 11 for example, so the table is searched by id and never indexed by it. The
// conversions below take a null result as a factor of 1.
const UnitInfo* FindUnit(int unit) {
    for (const UnitInfo& info : kUnits) {
        if (info.id == unit) return &info;
    }
    return nullptr;
}

const UnitInfo* UnitTable(int& count) {
    count = static_cast<int>(sizeof(kUnits) / sizeof(kUnits[0]));
    return kUnits;
}

bool IsPixelUnit(int unit) { return unit == 6 || unit == 41; }

// The scale counts pixels per 1e10 base units, which is 100000 cm. 96 dpi is 96 / 2.54 pixels per
// cm, so the default is about 3779527.56.
double EffectiveScale(double scale) { return scale > 0.0 ? scale : 96.0 * 100000.0 / 2.54; }

// Decimal digits of a number, zero-padded to at least width digits.
static CString Decimal(std::uint64_t number, int width) {
    // The largest 64-bit number has 20 digits, so 23 places and the terminator are enough.
    wchar_t buffer[24];
    int at = 23;
    buffer[at] = 0;
    // Digits are written from the end backwards. The body runs once even for 0, which therefore
    // gives "0" and not an empty text.
    do {
        buffer[--at] = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0 && at > 0);
    while (23 - at < width && at > 0) buffer[--at] = L'0';
    return CString(buffer + at);
}

// Formats with at most decimals digits after a "." (never a locale's comma), trailing zeros
// and a lone "-" of a rounded zero dropped.
CString FormatNumber(double value, int decimals) {
    if (!std::isfinite(value)) return CString(L"0");
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    double factor = std::pow(10.0, decimals);
    double scaled = std::round(std::fabs(value) * factor);
    // Beyond this the cast to a 64-bit integer could go out of range, which is undefined, so huge
    // values are printed whole without decimals.
    if (scaled >= 9.0e18) {
        CString big;
        big.Format(L"%.0f", value);
        return big;
    }
    // Rounding is done once, on the scaled integer, so a carry reaches the whole part: 1.999 with
    // 2 decimals becomes 200, then whole 2 and fraction 0, giving "2".
    auto digits = static_cast<std::uint64_t>(scaled);
    auto unit = static_cast<std::uint64_t>(factor);
    std::uint64_t whole = digits / unit;
    std::uint64_t fraction = digits % unit;
    CString text = (value < 0 && digits != 0) ? CString(L"-") : CString();
    text += Decimal(whole, 1);
    if (fraction != 0) {
        // The padding keeps zeros after the point: 12.05 with 2 decimals gives fraction 5, which
        // must read "05". For 12.5 the fraction is 50, and the trailing zero is dropped below.
        CString part = Decimal(fraction, decimals);
        int end = part.GetLength();
        while (end > 0 && part[end - 1] == L'0') --end;
        text += L".";
        text += part.Left(end);
    }
    return text;
}

}  // namespace tbqutl

using namespace tbqutl;

double UNITConvertUnitToBase(int unit, double scale, double value) {
    // Pixels have no fixed length and a table factor of 0, so they must be handled before the
    // lookup. At the default scale 96 pixels give 254000 base units, one inch.
    if (IsPixelUnit(unit)) return value * 1.0e10 / EffectiveScale(scale);
    const UnitInfo* info = FindUnit(unit);
    return info ? value * info->basePerUnit : value;
}

double UNITConvertBaseToUnit(int unit, double scale, double value) {
    // Must come before the table lookup, since dividing by the 0 stored for pixels would give
    // infinity or NaN.
    if (IsPixelUnit(unit)) return value * EffectiveScale(scale) / 1.0e10;
    const UnitInfo* info = FindUnit(unit);
    return info ? value / info->basePerUnit : value;
}

double UNITConvertUnitToUnit(int toUnit, int fromUnit, double scale, double value) {
    // Skips the trip through base units, so an unchanged unit returns the exact value without
    // rounding error. Otherwise 2.54 cm becomes 254000 base units and then 1 inch.
    if (toUnit == fromUnit) return value;
    return UNITConvertBaseToUnit(toUnit, scale, UNITConvertUnitToBase(fromUnit, scale, value));
}

double UNITConvertResUnitToUnit(int toResUnit, int fromResUnit, double value) {
    // Length of one unit in meters; a resolution per unit scales with that length.
    auto metres = [](int code) {
        switch (code) {
        case 1: return 0.0254;
        case 2: return 0.01;
        case 3: return 0.001;
        case 9: return 1.0;
        case 10: return 1000.0;
        default: return 0.0;
        }
    };
    double to = metres(toResUnit);
    double from = metres(fromResUnit);
    // An unknown code on either side leaves the value unconverted, which also prevents a division
    // by zero.
    if (to == 0.0 || from == 0.0) return value;
    // A shorter unit holds fewer pixels: 300 per inch to per centimeter is 300 * 0.01 / 0.0254,
    // about 118.11.
    return value * to / from;
}

// Takes value in base units, not in unit: 381000 with unit 1 and withUnitName 1 gives "1.5 in".
CString UNITConvToUnitAndStringEx(double value, int unit, double scale, int precision, int withUnitName) {
    double shown = UNITConvertBaseToUnit(unit, scale, value);
    const UnitInfo* info = FindUnit(unit);
    int decimals = info ? info->decimals : 2;
    // The named constant is tested first, so it wins over the range 1 to 6. Other precisions leave
    // the unit's natural one, or 2 for plain numbers.
    if (precision == UNIT_PRECISION_PIXELS_2) decimals = 2;
    else if (precision >= 1 && precision <= 6) decimals = precision;
    CString text = FormatNumber(shown, decimals);
    if (withUnitName == 1 && info) {
        text += L" ";
        text += info->suffix;
    }
    return text;
}

CString UNITConvToUnitAndString(double value, int unit, double scale, int precision) {
    return UNITConvToUnitAndStringEx(value, unit, scale, precision, 0);
}

// An empty result marks an id without a name; UNITFillUnitControl relies on it to skip such
// entries. Any form other than UNIT_FORM_LIST gives the suffix.
CString UNITGetUnitAsString(int unit, int form) {
    const UnitInfo* info = FindUnit(unit);
    if (!info) return CString();
    return CString(form == UNIT_FORM_LIST ? info->listName : info->suffix);
}

double UNITGetAutoIncrement(int incrementUnit, double incrementValue, int unit, int mode, int /*flag*/) {
    const UnitInfo* asked = FindUnit(unit);
    const UnitInfo* given = FindUnit(incrementUnit);
    // Two ids without a table entry both mean plain numbers, so they match even when the ids
    // differ.
    bool samePlain = !asked && !given;
    double step;
    // The caller's increment is used only when positive and already in a matching unit; it is
    // never converted. A millimeter increment for an inch field is ignored and the table's 0.125
    // is used, or 1.25 in mode 2.
    if (incrementValue > 0.0 && (unit == incrementUnit || samePlain ||
                                 (IsPixelUnit(unit) && IsPixelUnit(incrementUnit)))) {
        step = incrementValue;
    } else {
        step = asked ? asked->step : 1.0;
    }
    return mode == 2 ? step * 10.0 : step;
}

// The lists are static, so callers must not free them. Each ends with the -1 that
// UNITFillUnitControl stops at, and its order is the order in which items are added. An unknown
// code gets the general list.
const int* UNITGetUnitArray(int listCode) {
    static const int general[] = {6, 3, 1, 5, 9, 12, -1};
    static const int metric[] = {3, 9, 4, -1};
    static const int all[] = {6, 1, 2, 7, 3, 9, 8, 4, 5, 12, 10, 15, 13, 14, -1};
    switch (listCode) {
    case UNIT_LIST_METRIC: return metric;
    case UNIT_LIST_ALL: return all;
    default: return general;
    }
}

bool UNITIsValidCustomUnit(int /*unit*/) { return false; }
