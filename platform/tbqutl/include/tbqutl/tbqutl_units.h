#pragma once
// The unit service: conversions between measuring units, number formatting and parsing,
// and the unit lists and unit combo boxes of the numeric box.
//
// Lengths are kept in one base unit, 1/100000 cm. Unit ids:
//    1 inches "in"        2 feet "ft"          3 millimeters "mm"    4 meters "m"
//    5 points "pt" (1/72 in)                   6 pixels "px"         7 yards "yd"
//    8 decimeters "dm"    9 centimeters "cm"  10 ciceros "cc" (12 didot points)
//   12 picas "pc" (1/6 in)                    13 kilometers "km"    14 miles "mi"
//   15 didot points "dd" (0.376 mm)
//   17 a plain number (delay seconds, percentages, dpi): base = value, no unit name
//   22 a plain number for boxes without a unit list: base = value, no unit name
//   23 degrees: base = value, no unit name
//   41 an alias of 6 (pixels)
// Ids 11, 16, 18-21, 24-40 are unused: conversions treat them as plain numbers and they have
// no name. There are no custom units.
//
// Pixels need the scale: pixels per centimetre x 100000 (the pages pass dpi x 100000 / 2.54),
// so pixels = base x scale / 1e10 and base = pixels x 1e10 / scale. A scale of 0 (or less)
// means 96 dpi. Other units ignore the scale.
//
// Texts: numbers use "." as the decimal point whatever the locale (parsing accepts "," too).

#include <tbqutl/tbqutl_api.h>

#include <afx/afx.h>

// Unit-list codes of UNITGetUnitArray.
constexpr int UNIT_LIST_GENERAL = 4;  // pixels, millimeters, inches, points, centimeters, picas
constexpr int UNIT_LIST_METRIC = 5;   // millimeters, centimeters, meters
constexpr int UNIT_LIST_ALL = 6;      // every length unit

// Forms of UNITGetUnitAsString.
constexpr int UNIT_FORM_LIST = 1;    // the name in menus and unit lists: "pixels", "inches"...
constexpr int UNIT_FORM_SUFFIX = 4;  // the short suffix shown next to fields: "px", "in"...

// Precision code of the formatting functions: 0 (or any unknown code) = the unit's natural
// precision (px and plain numbers: up to 2 decimals; in 3; mm 1; cm 2; m 4; pt 1; pc 2 ...),
// trailing zeros dropped. 10001 = pixels with 2 decimals. Codes 1..6 = at most that many
// decimals, trailing zeros dropped.
constexpr int UNIT_PRECISION_NATURAL = 0;
constexpr int UNIT_PRECISION_PIXELS_2 = 10001;

TBQUTL_API double UNITConvertUnitToBase(int unit, double scale, double value);
TBQUTL_API double UNITConvertBaseToUnit(int unit, double scale, double value);
TBQUTL_API double UNITConvertUnitToUnit(int toUnit, int fromUnit, double scale, double value);

// Resolutions: res unit 1 = per inch (dpi), 9 = per meter (a DIB's pixels per meter),
// 10 = per kilometer (the raster library's resolution unit, pixels per meter x 1000),
// 3 = per millimeter, 2 = per centimeter. Other codes: no conversion.
TBQUTL_API double UNITConvertResUnitToUnit(int toResUnit, int fromResUnit, double value);

// A value in base units converted into unit and formatted; withUnitName 1 appends " " + the
// suffix name (form 4) for units that have one (not 17, 22, 23).
TBQUTL_API CString UNITConvToUnitAndStringEx(double value, int unit, double scale, int precision, int withUnitName);
// The same without the unit name.
TBQUTL_API CString UNITConvToUnitAndString(double value, int unit, double scale, int precision);
// The unit's name in a form (UNIT_FORM_LIST, UNIT_FORM_SUFFIX; other forms: the suffix);
// "" for plain numbers and unknown ids.
TBQUTL_API CString UNITGetUnitAsString(int unit, int form);

// The automatic step, in unit, of a box whose numbers were given in incrementUnit with
// incrementValue as their step: incrementValue when unit is incrementUnit (or both are
// plain numbers) and it is positive; otherwise the unit's own step (px 1, in 0.125, ft 0.1,
// mm 1, cm 0.1, dm 0.1, m 0.01, pt 1, pc 1, yd 0.1, km and mi 0.001, plain numbers 1) -- a
// step of one pixel is no useful step in inches. Mode 2 gives ten times that (coarse
// spinning); modes 0 and 1 the step itself. flag is accepted for callers and not used.
TBQUTL_API double UNITGetAutoIncrement(int incrementUnit, double incrementValue, int unit, int mode, int flag);

// The unit ids of a list, ended by -1. Unknown codes give the general list.
TBQUTL_API const int* UNITGetUnitArray(int listCode);
// Always false: the hook for user-defined units stays, none exist.
TBQUTL_API bool UNITIsValidCustomUnit(int unit);

// Unit combo boxes (code 8 or 9 is accepted and not otherwise used): fills the combo box
// controlId of parent with the list names (form 1) of the units, item data = unit id.
TBQUTL_API bool UNITFillUnitControl(HWND parent, int controlId, const int* units, int code);
// Selects the item whose data is unit; false when there is none.
TBQUTL_API bool UNITSetUnitControlValue(HWND parent, int controlId, int code, int unit);
// The unit id of the selected item, -1 when nothing is selected or the control is missing.
TBQUTL_API int UNITGetUnitControlValue(HWND parent, int controlId, const int* units, int code);

// Parsing of typed values.
class TBQUTL_API WUnit {
public:
    static WUnit& GetDefaultWUnit();
    // Parses text as a value in unit: blanks, an optional sign, a decimal number ("." or ","),
    // an optional unit suffix (any unit's suffix or list name, case-insensitive: "2 in", "5cm",
    // "300px"); a suffixed value is converted into unit (between a pixel and a length unit
    // at 96 dpi, or at the scale set by SetScale). With mask bit 0x800 (4095 sets it), the
    // terms may be joined by "+ - * /", evaluated left to right. flags is not used.
    // False (result untouched) for a text that does not parse or divides by zero.
    bool StringToValue(int unit, const wchar_t* text, double& result, int mask, int flags) const;
    // The scale used when a pixel suffix meets a length unit (0: 96 dpi).
    void SetScale(double scale) { scale_ = scale; }
    double GetScale() const { return scale_; }

private:
    double scale_ = 0.0;
};
