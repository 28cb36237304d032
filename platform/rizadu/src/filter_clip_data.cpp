// FLTCLIPDATA: the transfer record's construction, copies, file name and error text, and the
// record allocation offered to filters.

#include "filter_export.h"

#include <cwchar>
#include <new>

FLTCLIPDATA::FLTCLIPDATA() {
    // Zero-filled like the record filters expect; the layout is plain data up to ErrorText.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    StructSize = sizeof(FLTCLIPDATA);
}

FLTCLIPDATA::FLTCLIPDATA(const FLTCLIPDATA& other) : FLTCLIPDATA() { *this = other; }

FLTCLIPDATA& FLTCLIPDATA::operator=(const FLTCLIPDATA& other) {
    if (this == &other) return *this;
    wchar_t* ownName = FileNameText;
    FLTEXPORTSESSION* ownSession = Session;
    std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
    FileNameText = ownName;
    Session = ownSession;  // an export in progress stays with the record that started it
    SetFileName(other.FileNameText);
    return *this;
}

FLTCLIPDATA::~FLTCLIPDATA() {
    FLTDiscardSession(this);
    delete[] FileNameText;
}

bool FLTCLIPDATA::SetFileName(const wchar_t* fileName) {
    if (fileName == FileNameText) return true;
    wchar_t* copy = nullptr;
    if (fileName && *fileName) {
        const size_t length = wcslen(fileName);
        copy = new (std::nothrow) wchar_t[length + 1];
        if (!copy) return false;
        wmemcpy(copy, fileName, length + 1);
    }
    delete[] FileNameText;
    FileNameText = copy;
    return true;
}

const wchar_t* FLTCLIPDATA::GetFileName() const { return FileNameText ? FileNameText : L""; }

const wchar_t* FLTCLIPDATA::GetErrorMsg() const { return ErrorText; }

void FLTCLIPDATA::SetErrorMsg(const wchar_t* text) {
    const size_t capacity = sizeof(ErrorText) / sizeof(ErrorText[0]);
    const size_t length = text ? wcsnlen(text, capacity - 1) : 0;
    if (length) wmemcpy(ErrorText, text, length);
    ErrorText[length] = L'\0';
}

FLTCLIPDATA* FMCreateNewFltClipData(FLTCLIPDATA* model) {
    FLTCLIPDATA* clip = new (std::nothrow) FLTCLIPDATA();
    if (!clip || !model) return clip;
    *clip = *model;
    if (model->FileNameText && !clip->FileNameText) {  // the name's copy failed
        delete clip;
        return nullptr;
    }
    return clip;
}
