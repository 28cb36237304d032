// Parsing of typed values: numbers with optional unit suffixes, converted into the unit
// asked, optionally joined by + - * / and evaluated left to right.

#include <tbqutl/tbqutl.h>

#include <cwctype>

#include "tbqutl_unit_table.h"

namespace {

constexpr int kMaskExpressions = 0x800;

bool IsBlank(wchar_t ch) { return ch == L' ' || ch == L'\t'; }

void SkipBlanks(const wchar_t*& p) {
    while (IsBlank(*p)) ++p;
}

// A decimal number with "." or "," as its decimal point and at least one digit.
bool ReadNumber(const wchar_t*& p, double& value) {
    const wchar_t* start = p;
    double whole = 0.0;
    bool digits = false;
    while (*p >= L'0' && *p <= L'9') {
        whole = whole * 10.0 + (*p - L'0');
        ++p;
        digits = true;
    }
    if (*p == L'.' || *p == L',') {
        ++p;
        double place = 0.1;
        while (*p >= L'0' && *p <= L'9') {
            whole += (*p - L'0') * place;
            place /= 10.0;
            ++p;
            digits = true;
        }
    }
    if (!digits) {
        p = start;
        return false;
    }
    value = whole;
    return true;
}

// A unit name (suffix or list name, longest match, case-insensitive) not followed by a letter.
int ReadUnitName(const wchar_t*& p) {
    int count = 0;
    const tbqutl::UnitInfo* table = tbqutl::UnitTable(count);
    int best = -1;
    size_t bestLength = 0;
    for (int i = 0; i < count; ++i) {
        for (const wchar_t* name : {table[i].suffix, table[i].listName}) {
            size_t length = wcslen(name);
            if (length <= bestLength || _wcsnicmp(p, name, length) != 0 || std::iswalpha(p[length])) continue;
            best = table[i].id;
            bestLength = length;
        }
    }
    if (best < 0) return -1;
    p += bestLength;
    return best;
}

// One term: [sign] number [unit], converted into unit. False when it does not parse or its
// unit cannot go into the asked unit.
bool ReadTerm(const wchar_t*& p, int unit, double scale, double& value) {
    SkipBlanks(p);
    double sign = 1.0;
    if (*p == L'+' || *p == L'-') {
        if (*p == L'-') sign = -1.0;
        ++p;
        SkipBlanks(p);
    }
    double number = 0.0;
    if (!ReadNumber(p, number)) return false;
    number *= sign;
    SkipBlanks(p);
    const wchar_t* before = p;
    int given = std::iswalpha(*p) ? ReadUnitName(p) : -1;
    if (std::iswalpha(*before) && given < 0) return false;
    if (given < 0) {
        // "%" is allowed after plain numbers (percent boxes).
        if (*p == L'%') {
            if (tbqutl::FindUnit(unit)) return false;
            ++p;
        }
        value = number;
        return true;
    }
    // A length typed into a plain-number box has no meaning.
    if (!tbqutl::FindUnit(unit)) return false;
    value = UNITConvertUnitToUnit(unit, given, scale, number);
    return true;
}

}  // namespace

WUnit& WUnit::GetDefaultWUnit() {
    static WUnit unit;
    return unit;
}

bool WUnit::StringToValue(int unit, const wchar_t* text, double& result, int mask, int /*flags*/) const {
    if (!text) return false;
    const wchar_t* p = text;
    double value = 0.0;
    if (!ReadTerm(p, unit, scale_, value)) return false;
    SkipBlanks(p);
    while (*p) {
        wchar_t op = *p;
        if (!(mask & kMaskExpressions) || (op != L'+' && op != L'-' && op != L'*' && op != L'/')) return false;
        ++p;
        double operand = 0.0;
        if (!ReadTerm(p, unit, scale_, operand)) return false;
        switch (op) {
        case L'+': value += operand; break;
        case L'-': value -= operand; break;
        case L'*': value *= operand; break;
        default:
            if (operand == 0.0) return false;
            value /= operand;
            break;
        }
        SkipBlanks(p);
    }
    result = value;
    return true;
}
