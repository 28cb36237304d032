#pragma once
// The numeric box "QUV60_Numbox": a child control with an edit part and spin arrows that
// keeps a value, range and increment in base units and shows them in a display unit.

#include <afx/afx.h>

#include <tbqctl/tbqctl_ui.h>

// The registered window class; dialog templates place the box by this name.
inline constexpr wchar_t NUMBOX_CLASS_NAME[] = L"QUV60_Numbox";

// Notification codes: WM_COMMAND to the parent, wParam = MAKEWPARAM(box id, code),
// lParam = the box's window.
enum : UINT {
    NBN_VALUECOMMITTED = 15,  // text committed, spin ended, or the properties dialog's OK
    NBN_STEP = 16,            // an arrow or key step changed the value (not while dragging)
    NBN_SPINEND = 17,         // spinning ended (after NBN_VALUECOMMITTED)
    NBN_UNITCHANGED = 18,     // the display unit was changed from the context menu
    NBN_EDITCHANGE = 19,      // a character, Insert or Delete reached the edit part
    NBN_KILLFOCUS = 20,       // the focus left the box and its edit part
};

// Bits of the box's style word (not the window style).
enum : DWORD {
    NBS_NOKEYSPIN = 0x0004,       // Up and Down do not spin
    NBS_NOAUTOHSCROLL = 0x0008,   // the edit part has no ES_AUTOHSCROLL
    NBS_NOUNITMENU = 0x0010,      // the context menu offers no units
    NBS_SETSCALE = 0x0020,        // Setup's scale argument sets the scale
    NBS_MULTIPLIER = 0x0040,      // Setup's scale argument (non-zero) sets the display multiplier
    NBS_AUTOINC_MODE1 = 0x0100,   // automatic-increment mode 1 (unless mode 2)
    NBS_AUTOINC_MODE2 = 0x0200,   // automatic-increment mode 2
    NBS_QUIET = 0x0400,           // carried only; Initialize adds it when no warning is wanted
    NBS_WARN = 0x0800,            // an out-of-range value shows the warning
    NBS_NOVALIDATE = 0x1000,      // values are stored and returned unchanged
    NBS_AUTOUNITITEM = 0x2000,    // the units popup starts with the automatic-unit item
    NBS_NOCONTEXTMENU = 0x4000,   // no context menu
    NBS_NOUNITNAME = 0x8000,      // values are formatted without the unit name
    NBS_PIXELS2 = 0x10000,        // pixels formatted with two decimals
};

// Timers of the box window: the first repeat delay, then the repeat.
enum : UINT_PTR { NUMBOX_TIMER_DELAY = 1013, NUMBOX_TIMER_REPEAT = 1014 };
// Resources of the user-interface library.
enum : UINT {
    NUMBOX_IDR_MENU = 8896,
    NUMBOX_IDC_DRAG = 8897,
    NUMBOX_IDS_OUT_OF_RANGE = 8897,
    NUMBOX_IDD_PROPERTIES = 8898,
    NUMBOX_IDS_AUTOMATIC = 8899,
    NUMBOX_IDS_PROPERTIES = 8900,
    NUMBOX_CMD_HELP = 43082,
    NUMBOX_CMD_PROPERTIES = 43083,
    NUMBOX_CMD_AUTOMATIC_UNIT = 50,
};

// Registers "QUV60_Numbox" once per process: 1 when it exists already, else the
// registration's result.
int RegisterNumboxClass();
// The class procedure: attaches a self-deleting WNumbox to the window on its first message.
LRESULT CALLBACK NumboxClassWndProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

class WNumbox;

// The edit controls of the box and of its properties dialog: Tab, Enter and Escape never
// reach the edit's own handling.
class WNbxBaseEdit : public CEdit {
    DECLARE_DYNAMIC(WNbxBaseEdit)
public:
    WNbxBaseEdit() = default;
    ~WNbxBaseEdit() override;

    WNumbox* m_pOwner = nullptr;

protected:
    void OnChar(UINT ch, UINT repeat, UINT flags);
    DECLARE_MESSAGE_MAP()
};

// The box's own edit part: keys, commit on Enter and on focus loss, notifications.
class WNumboxEdit : public WNbxBaseEdit {
    DECLARE_DYNAMIC(WNumboxEdit)
public:
    WNumboxEdit() = default;
    ~WNumboxEdit() override;

protected:
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    UINT OnGetDlgCode();
    void OnKillFocus(HWND newWnd);
    void OnContextMenu(HWND wnd, CPoint point);
    BOOL OnHelpInfo(HELPINFO* info);
    DECLARE_MESSAGE_MAP()

private:
    void Commit();
};

// The optional unit list (a combo box of the same dialog) the box follows.
class WNumboxCombo : public CComboBox {
    DECLARE_DYNAMIC(WNumboxCombo)
public:
    WNumboxCombo() = default;
    ~WNumboxCombo() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    WNumbox* m_pOwner = nullptr;
};

class WNumbox : public CWnd {
    DECLARE_DYNAMIC(WNumbox)
public:
    WNumbox();
    ~WNumbox() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
    // Splits the client area into the edit part and the spin area.
    virtual void Layout();
    // Creates the edit part with the given window style.
    virtual bool CreateEdit(DWORD editStyle);
    // Moves the edit part into the edit rectangle, one line high and centred.
    void PlaceEdit();

    // Style word, layout, edit part and (id >= 1) the unit list control of the parent.
    bool Initialize(DWORD style, int unitControlId);
    bool Setup(double minimum, double maximum, double value, const int* unitList, int defaultUnit, double scale,
               double increment, int unitOfNumbers);
    bool SetValue(double baseValue);
    // unit -1: base units.
    double GetValue(int unit);
    double GetIncrement(int unit);
    bool SetUnit(int unit);
    bool SetUnitIfValid(int unit);
    bool SelectDefaultUnit(int unit);
    void Enable(bool enable);
    // The text as a number, in base units or in the current unit.
    double ParseText(const wchar_t* text, bool inBaseUnits);
    // Clamps the value; true when it was in range.
    bool Validate();

    // What the pages and the properties dialog read and set directly.
    void SetNumboxStyle(DWORD style) { m_style = style; }
    DWORD GetNumboxStyle() const { return m_style; }
    int GetUnit() const { return m_unit; }
    int GetDefaultUnit() const { return m_defaultUnit; }
    double GetScale() const { return m_scale; }
    void SetScale(double scale) { m_scale = scale; }
    double GetMultiplier() const { return m_multiplier; }
    double GetMinimum() const { return m_minimum; }
    double GetMaximum() const { return m_maximum; }
    double GetStoredValue() const { return m_value; }
    int GetPrecisionCode() const { return m_precision; }
    const int* GetUnitList() const { return m_unitList; }
    bool IsOutOfRange() const { return m_outOfRange; }
    bool FollowsDefaultUnit() const { return m_followDefault; }
    WNumboxEdit& GetEdit() { return m_edit; }
    WNumboxCombo* GetUnitControl() const { return m_combo; }
    const CRect& GetEditRect() const { return m_editRect; }
    const CRect& GetSpinRect() const { return m_spinRect; }
    CRect GetUpArrowRect() const;
    CRect GetDownArrowRect() const;
    CRect GetMiddleStripRect() const;

    // WM_COMMAND to the parent with this box's id and the code.
    void Notify(UINT code);
    // The precision code the formatting service gets for the current unit.
    int FormatPrecision() const;
    // A base value as the box shows it (no multiplier).
    CString FormatBaseValue(double baseValue) const;

protected:
    // Spinning, keys and focus.
    void Step(int n);
    void EndSpin();
    void PaintSpin(HDC dc);
    void OnSetFocus(HWND oldWnd);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnTimer(UINT_PTR id);
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);
    void OnPaint();
    BOOL OnSetCursor(HWND wnd, UINT hitTest, UINT message);
    void OnSize(UINT type, int cx, int cy);
    void OnShowWindow(BOOL show, UINT status);
    void OnEnable(BOOL enable);
    void OnContextMenu(HWND wnd, CPoint point);
    BOOL OnHelpInfo(HELPINFO* info);
    void OnEditKillFocus();
    // The context menu and its commands.
    void FillUnitMenu(HMENU units);
    void OnUnitCommand(UINT command);
    void OnProperties();
    // The unit list control's selection changed.
    void OnUnitControlChanged();
    // Flat-look hover: set or clear the hot flag and redraw.
    void SetHot(bool hot, UINT redrawFlags);
    // Draws an arrow of the spin area at once (pressed or released), without visual styles.
    void DrawArrowNow(int part, bool pressed);
    int PartAt(CPoint point) const;
    DECLARE_MESSAGE_MAP()

    friend class WNumboxEdit;
    friend class WNbxBaseEdit;
    friend class WNumboxCombo;
    friend class WNumboxPropDlg;
    friend LRESULT CALLBACK NumboxClassWndProc(HWND, UINT, WPARAM, LPARAM);

    DWORD m_style = 0;
    double m_value = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    double m_scale = 0.0;
    double m_multiplier = 1.0;
    double m_increment = 0.0;
    int m_unit = 1;
    int m_defaultUnit = 1;
    bool m_followDefault = true;
    int m_precision = 0;
    const int* m_unitList = nullptr;  // ended by -1; not owned
    int m_autoIncUnit = 1;
    double m_autoIncValue = 0.0;
    WNumboxEdit m_edit;
    WNumboxCombo* m_combo = nullptr;  // owned
    int m_comboId = 0;
    CRect m_editRect;
    CRect m_spinRect;
    // Spin state.
    bool m_mouseSpin = false;
    bool m_keySpin = false;
    bool m_drag = false;
    int m_direction = 0;
    int m_repeatTime = 0;  // milliseconds of auto-repeat so far
    bool m_paused = false;
    CPoint m_lastDrag;
    // Paint state: pressed part 0 none, 1 up, 2 down, 3 middle strip; hover part 0, 1, 2.
    int m_pressed = 0;
    int m_hover = 0;
    bool m_hot = false;
    bool m_outOfRange = false;
    bool m_warning = false;
    bool m_autoDelete = false;
    // Where the focus went when the edit part lost it.
    HWND m_focusTarget = nullptr;
};

// The window-position tracking dialog base: restores the position at initialisation and
// saves it once when the window is destroyed.
class WTrackingDlg : public WCmnUI_Dialog {
    DECLARE_DYNCREATE(WTrackingDlg)
public:
    WTrackingDlg();
    WTrackingDlg(UINT templateId, CWnd* parent);
    ~WTrackingDlg() override;

    BOOL DestroyWindow() override;
    BOOL OnInitDialog() override;
    // Tracking under a numeric id or a name; 0/null turns tracking off.
    void SetTrackingId(UINT id);
    void SetTrackingName(const wchar_t* name);

protected:
    int m_byId = 1;
    wchar_t* m_name = nullptr;  // owned
    int m_tracking = 0;
    UINT m_id = 0;
    int m_saved = 0;
    CWnd* m_window = nullptr;
};

// The product dialog base: the library's dialog font and help from a help-data resource.
class WProdDialog : public WTrackingDlg {
    DECLARE_DYNAMIC(WProdDialog)
public:
    explicit WProdDialog(CWnd* parent, UINT templateId = NUMBOX_IDD_PROPERTIES);

protected:
    int OnCreate(LPCREATESTRUCTW cs);
    BOOL OnHelpInfo(HELPINFO* info);
    LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);
    void OnContextMenu(HWND wnd, CPoint point);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The help-data resource of the template: table and topic. False when missing.
    bool GetHelpData(const DWORD** table, DWORD* topic) const;
    DECLARE_MESSAGE_MAP()

    UINT m_templateId;
};

// The numeric box's properties dialog (template 8898).
class WNumboxPropDlg : public WProdDialog {
public:
    explicit WNumboxPropDlg(WNumbox* box);
    ~WNumboxPropDlg() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnValueKillFocus();
    void OnLButtonDown(UINT flags, CPoint point);
    int Precision() const;
    CString FormatNumber(double value) const;
    // The value field's text: a base value as the box shows it, without the unit name.
    CString FormatValue(double baseValue) const;
    DECLARE_MESSAGE_MAP()

    WNumbox* m_box;
    WNbxBaseEdit m_valueEdit;
    double m_value = 0.0;
    double m_increment = 0.0;
    int m_unit = 0;
    CString m_suffix[4];  // beside the increment, value, minimum and maximum
};

// WM_COMMANDHELP: a help-mode click on a dialog.
inline constexpr UINT WM_COMMANDHELP = 0x0365;
