// Help ids of the program's dialogs and of the outside libraries' dialogs, and their topics.

#include "shell/capture_app.h"

#include <map>

// Turns a numeric dialog id into the name of its help topic through one table that is built on the
// first call. The returned reference stays valid between calls, since both the table and the empty
// fallback are static. An unknown id is not an error: 0x20003 gives IDDH_SOURCE, while 0x222C1,
// which has no entry, gives an empty string.
const CString& HelpTopicFromId(UINT_PTR id) {
    // The ids lie in separate ranges with gaps, so they are keys of a map and not array positions.
    // Keep them unique: of two equal keys the map silently keeps just one.
    static const std::map<UINT_PTR, CString> topics = {
        {0x20001, L"IDDH_SELECT_HOTKEY"},       {0x20002, L"IDDH_ACTIVATION"},
        {0x20003, L"IDDH_SOURCE"},              {0x20004, L"IDDH_DESTINATION"},
        {0x20005, L"IDDH_IMAGE"},               {0x20006, L"IDDH_CAPTURENOTE"},
        {0x20007, L"IDDH_UPDATE"},              {0x20008, L"IDDH_FILE_OPTIONS"},
        {0x20009, L"IDDH_ANIMATION_OPTIONS"},   {0x2000A, L"IDDH_MENU_SETTINGS"},
        {0x2000B, L"IDDH_SAVE_PRESET"},         {0x2000C, L"IDDH_SHOWREADY"},
        {0x2000D, L"IDDH_FILE_ALREADY_EXIST"},  {0x2000E, L"IDDH_OPTION"},
        {0x2000F, L"IDDH_SCROLLING_WARNING"},   {0x20010, L"IDDH_CG_IDD_PROGRESS"},
        {0x20011, L"IDDH_WTF_ERROR"},           {0x222C0, L"IDDH_QUVUI_THREADLIST"},
        {0x222C2, L"IDDH_NBXPROPDLG"},          {0x222C3, L"IDDH_VERTGUIDE"},
        {0x222C4, L"IDDH_HORZGUIDE"},           {0x222C5, L"IDDH_ANGLEGUIDE"},
        {0x222C6, L"IDDH_SETUP_RULER"},         {0x222C7, L"IDDH_SETUP_GRID"},
        {0x222C8, L"IDDH_SETUP_DRAWINGSCALE"},  {0x222C9, L"IDDH_GROUP"},
        {0x222CA, L"IDDH_GUIDELINES_SETUP"},    {0x222CB, L"IDDH_ROLLUPPAGE"},
        {0x222CC, L"IDDH_EDIT_PIXEL_RES"},      {0x222CD, L"IDDH_SCALERESOLUTION_DLG"},
        {0x222CE, L"IDDH_PRESETGUIDE"},         {0x222CF, L"IDDH_MAINGUIDE"},
        {0x222D1, L"IDDH_CUSTOM_LAYOUT_DLG"},   {0x222D2, L"IDDH_CUSTLABEL_SAVE_DIALOG"},
        {0x222D3, L"IDDH_CUSTPAGE_SAVE"},       {0x26701, L"IDDH_CROPFILEDLG"},
        {0x26702, L"IDDH_BMP_RESAMPLE"},        {0x26703, L"IDDH_BMP_EXPORT"},
        {0x26705, L"IDDH_ASSOCIATE_PAGE"},      {0x26706, L"IDDH_FILEFORMATS_PG"},
        {0x26707, L"IDDH_CC_MESSAGE"},          {0x26708, L"IDDH_FLTOFFICEEXPORT"},
        {0x26715, L"IDDH_FLTOFFICEEXPORT_PP"},  {0x26739, L"IDDH_FLTFRAMELOADDLG"},
    };
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const CString none;
    auto it = topics.find(id);
    return it == topics.end() ? none : it->second;
}
