#pragma once
// Resource numbers of snarvintl.dll, the capture program's user-interface resources:
// dialog templates, control ids, strings, icons, bitmaps, cursors and menus.
//
// The numbers are fixed: the program loads every resource by number. The file is plain
// #defines so that both windres and the C++ code include it.

// ---- Dialog templates ------------------------------------------------------------------
#define IDD_HOTKEY               1     // user-defined hot key (CHotKeyDlg)
#define IDD_ACTIVATION_PAGE      2     // "Activation" page
#define IDD_SOURCE_PAGE          3     // "Source" page
#define IDD_DESTINATION_PAGE     4     // "Destination" page
#define IDD_IMAGE_PAGE           5     // "Image" page
#define IDD_END_NOTICE           7     // end-of-capture notice (CNotifyDlg)
#define IDD_FILE_OPTIONS         8     // child template of the still-image file dialog
#define IDD_ANIMATION_OPTIONS    9     // child template of the animation file dialog
#define IDD_MENU_SETTINGS        10    // menu capture options popup (no caption)
#define IDD_SAVE_PRESET          11    // name of a new preset
#define IDD_READY                12    // "ready to capture" notice
#define IDD_FILE_EXISTS          13    // output file exists
#define IDD_OPTION_PAGE          14    // "Options" page
#define IDD_SCROLLING_WARNING    15    // long scrolling capture is cut
#define IDD_PROGRESS             16    // animation export progress (modeless)
#define IDD_SIZE_WARNING         17    // image too large for font identification (CWTFErrorDialog)
#define IDD_NUMBOX_PROPERTIES    8898  // numeric box properties (WNumboxPropDlg)

// Help-data resource of the numeric box properties dialog: type 4096, name 8898.
#define RT_SNARV_HELPDATA        4096

// ---- Controls created by the main window (not in a template) --------------------------
#define IDC_CAPTURE_BUTTON       1602
#define IDC_HELP_BUTTON          1603
#define IDC_CLOSE_BUTTON         1604

// ---- Hot key dialog (1) and end notice (7) --------------------------------------------
#define IDC_HOTKEY_TEXT          1726  // read-only edit: the key pressed; holds the focus
#define IDC_NOTICE_TEXT          1601  // end notice text

// ---- Source page (3) -------------------------------------------------------------------
#define IDC_PREVIEW              1300  // owner-drawn picture of the chosen kind of capture
#define IDC_SOURCE_LIST          1636  // drop list: window, client area, screen, monitors ...
#define IDC_REGION_LIST          1637  // drop list: rectangle, ellipse, freehand
#define IDC_MENU_SETTINGS        1701  // opens the menu options popup
#define IDC_PRESET_LIST          1703  // drop list of presets
#define IDC_SAVE_PRESET          1708  // icon button: save the settings as a preset
#define IDC_DELETE_PRESET        1710  // icon button: delete the selected preset
#define IDC_RADIO_SOURCE         1711  // radio group start (WS_GROUP): source list
#define IDC_RADIO_MENUS          1712  // radio: menus
#define IDC_RADIO_REGIONS        1713  // radio: regions
#define IDC_SHOW_RESIZEABLE_BOX  1800  // check: resizable box before a region is taken
#define IDC_AREA_COLOR           1801  // owner-drawn button, subclassed into a colour picker
#define IDC_AREA_COLOR_LABEL     1802  // label of 1801, enabled with it

// ---- Activation page (2) ---------------------------------------------------------------
#define IDC_DELAY_BOX            1609  // numeric box: delay in seconds
#define IDC_CURSOR_CHOSEN        1613  // radio: draw the chosen cursor
#define IDC_CURSOR_CURRENT       1614  // radio group start (WS_GROUP): draw the current cursor
#define IDC_CURSOR_PICKER_LABEL  1615  // label of the cursor picker, enabled with it
#define IDC_HOTKEY_LIST          1719  // drop list: F2 .. F11, user-defined
#define IDC_DELAY_CHECK          1720  // check: delay after the hot key
#define IDC_HOTKEY_EDIT          1721  // read-only edit: the user-defined key
#define IDC_HIDE_ICON            1722  // check: hide the tray icon while capturing
#define IDC_CAPTURE_CURSOR       1750  // check: draw the cursor into the capture
#define IDC_CURSOR_PICKER        1751  // owner-drawn button, subclassed into the cursor picker
#define IDC_MAGNIFIER            1752  // check: magnifier while selecting a region

// ---- Image page (5) --------------------------------------------------------------------
#define IDC_SCALE_TO_SIZE        1611  // radio group start (WS_GROUP): resize to width/height
#define IDC_SCALE_BY_PERCENT     1612  // radio: scale by percentages
#define IDC_KEEP_RATIO_PERCENT   1657  // check: keep ratio, shown with 1612
#define IDC_KEEP_RATIO_SIZE      1658  // check: keep ratio, shown with 1611
#define IDC_COLOR_TYPE           1714  // ComboBoxEx32 drop list of colour types
#define IDC_WIDTH_BOX            1727  // numeric box: width
#define IDC_SCALE_WIDTH_BOX      1728  // numeric box: width in percent
#define IDC_WIDTH_UNITS          1729  // drop list: unit of the width and height boxes
#define IDC_HEIGHT_BOX           1730  // numeric box: height
#define IDC_SCALE_HEIGHT_BOX     1731  // numeric box: height in percent
#define IDC_RESOLUTION_BOX       1732  // numeric box: resolution in dots per inch

// ---- Destination page (4) --------------------------------------------------------------
#define IDC_DEST_APPLICATION     1606  // check: send to an application
#define IDC_APPLICATION_LIST     1608  // ComboBoxEx32 drop list of applications
#define IDC_FILE_OPTIONS         1631  // icon button: file name, folder and type
#define IDC_FOLDER_LIST          1655  // drop list: recent output paths
#define IDC_PRINTER_NAME         1656  // read-only edit: printer name
#define IDC_PRINT_SETUP          1715  // button: print set-up
#define IDC_DEST_PRINTER         1716  // check: printer
#define IDC_DEST_CLIPBOARD       1717  // check: clipboard
#define IDC_DEST_FILE            1718  // check: file
#define IDC_DEST_FONT_ID         1803  // check: font identification

// ---- File and animation option child templates (8, 9) ---------------------------------
#define IDC_COMPRESSION          1610  // drop list: compression
#define IDC_AUTOMATIC_NAMING     1760  // check: number the files automatically
#define IDC_START_NUMBER         1761  // numeric box: start number
#define IDC_DURATION             1762  // numeric box: recording duration (animation only)
#define IDC_FRAME_RATE           1763  // numeric box: frames a second (animation only)

// ---- Menu options popup (10) -----------------------------------------------------------
#define IDC_CASCADING_MENU       1638  // check: cascading menus
#define IDC_ERASE_MENU_BACKGROUND 1649 // check: erase the background around menus
#define IDC_MENU_BAR             1650  // check: the menu bar
#define IDC_MENU_COLOR           1651  // owner-drawn button, subclassed into a colour picker
#define IDC_MENU_COLOR_LABEL     1652  // label of 1651, enabled with it

// ---- Save preset (11) ------------------------------------------------------------------
#define IDC_PRESET_NAME          1707  // edit: name of the new preset
#define IDC_SAVE                 1709  // default button: save

// ---- Notices (12, 13, 15) and size warning (17) ---------------------------------------
#define IDC_READY_HINT           1632  // ready dialog: second text (string 28832)
#define IDC_FILE_EXISTS_AGAIN    1653  // check: show the file-exists question again
#define IDC_READY_AGAIN          1659  // check: show the ready dialog again
#define IDC_READY_TEXT           1660  // ready dialog: first text (string 28831)
#define IDC_SCROLLING_AGAIN      1698  // check: show the scrolling warning again
#define IDC_SIZE_WARNING_TEXT    28844 // size warning text (the program puts string 28837 here)

// ---- Option page (14) ------------------------------------------------------------------
#define IDC_NOTIFY_END           1693  // check: notice at the end of a capture
#define IDC_SHOW_READY           1694  // check: ready dialog before arming
#define IDC_SHOW_FILE_EXISTS     1695  // check: ask before overwriting
#define IDC_SHOW_SCROLLING_WARNING 1699 // check: warn before a cut scrolling capture
#define IDC_ENABLE_SOUNDS        1770  // check: capture sounds

// ---- Progress dialog (16) --------------------------------------------------------------
#define IDC_PROGRESS_BAR         1501  // msctls_progress32
#define IDC_PROGRESS_FILE        1502  // "Saving <file>" line
#define IDC_PROGRESS_PERCENT     1503  // percentage

// ---- Numeric box properties (8898) -----------------------------------------------------
#define IDC_NBX_INCREMENT        1001  // static: increment
#define IDC_NBX_VALUE            1002  // edit: value
#define IDC_NBX_MINIMUM          1003  // static: minimum
#define IDC_NBX_MAXIMUM          1004  // static: maximum
#define IDC_NBX_INCREMENT_UNIT   1005  // unit suffix beside 1001
#define IDC_NBX_VALUE_UNIT       1006  // unit suffix beside 1002
#define IDC_NBX_MINIMUM_UNIT     1007  // unit suffix beside 1003
#define IDC_NBX_MAXIMUM_UNIT     1008  // unit suffix beside 1004

// ---- Icons (group icons, 16, 32 and 48 pixels) ------------------------------------------
#define IDI_TRAY_ARMED           1     // tray icon while armed
#define IDI_TRAY_CAPTURING       2     // tray icon while a delay, selection or capture runs
#define IDI_APP                  3     // the program's icon (big icon of the window and dialogs)

// ---- Bitmaps ---------------------------------------------------------------------------
#define IDB_PREVIEW_ELLIPSE              1
#define IDB_PREVIEW_FREEHAND             2
#define IDB_PREVIEW_RECTANGLE            4
#define IDB_PREVIEW_CLIENT               5
#define IDB_PREVIEW_WINDOW               6
#define IDB_PREVIEW_ANIMATION            8
#define IDB_TAB_IMAGES                   9   // 5 x 16x16: Activation, Image, Destination, Source, Options
#define IDB_PREVIEW_MENU_CASCADE         10  // menus with cascading menus, no menu bar
#define IDB_PREVIEW_SCROLLING            11
#define IDB_PREVIEW_CLIENT_UNDER_CURSOR  12
#define IDB_PREVIEW_WINDOW_UNDER_CURSOR  13
#define IDB_COLOR_TYPES                  14  // 5 x 16x16: b/w, 16 colours, grey, 256 colours, true colour
#define IDB_PREVIEW_MENU                 16  // one menu, no cascade, no menu bar
#define IDB_BUTTON_IMAGES                17  // 4 x 16x16: file options, (spare), save preset, delete preset
#define IDB_PREVIEW_MENU_CASCADE_BAR     18  // cascading menus and the menu bar
#define IDB_PREVIEW_MENU_BAR             19  // one menu under the menu bar

// Images of the strips (the top-left pixel, magenta, is the transparent colour).
#define IMG_TAB_ACTIVATION       0
#define IMG_TAB_IMAGE            1
#define IMG_TAB_DESTINATION      2
#define IMG_TAB_SOURCE           3
#define IMG_TAB_OPTIONS          4
#define IMG_BUTTON_FILE_OPTIONS  0
#define IMG_BUTTON_SAVE_PRESET   2
#define IMG_BUTTON_DELETE_PRESET 3

// ---- Cursors (group cursors) -----------------------------------------------------------
#define IDCUR_BUILTIN_ARROW      1     // built-in cursors the user can draw into captures
#define IDCUR_BUILTIN_HAND       2
#define IDCUR_BUILTIN_CROSS      3
#define IDCUR_BUILTIN_IBEAM      4
#define IDCUR_MAGNIFIER          5     // mouse cursor over the magnifier (it can be dragged)
#define IDCUR_MAGNIFIER_MARKER   6     // marker drawn in the centre of the magnified view
#define IDCUR_NUMBOX_DRAG        8897  // numeric box: dragging the strip between the arrows

// ---- Menus -----------------------------------------------------------------------------
#define IDR_TRAY_MENU            3     // tray icon menu: first popup
#define IDR_NUMBOX_MENU          8896  // numeric box context menu: first popup
#define ID_TRAY_EXIT             32781
#define ID_TRAY_RESTORE          32782
#define ID_NUMBOX_WHATS_THIS     43082
#define ID_NUMBOX_PROPERTIES     43083
#define ID_NUMBOX_UNITS_EMPTY    43084 // greyed placeholder of the units popup (deleted when filled)

// Layout of the first popup of menu 8896 (positions):
//   0 "What's This?" (43082)
//   1 separator            <- deleted with the units popup when the box offers no units
//   2 "Units" popup        <- deleted when the box offers no units (style 0x0010, unit 22 or 23),
//                             else filled; its placeholder item is deleted first
//   3 separator
//   4 "Properties..." (43083)
#define NUMBOX_MENU_POS_WHATS_THIS  0
#define NUMBOX_MENU_POS_DELETABLE   1
#define NUMBOX_MENU_POS_UNITS       2
#define NUMBOX_MENU_POS_PROPERTIES  4

// ---- Strings ---------------------------------------------------------------------------
#define IDS_PROGRESS_TITLE       28672 // caption of the progress dialog
#define IDS_PROGRESS_SAVING      28673 // "Saving " (the file name follows)
#define IDS_SOURCE_CLIENT        28675 // source list item 1
#define IDS_SOURCE_WINDOW        28676 // source list item 0
#define IDS_SOURCE_ANIMATION     28677 // source list item 2
#define IDS_SOURCE_FULL_SCREEN   28678 // source list item 3
#define IDS_SOURCE_CLIENT_UNDER_CURSOR 28679 // source list item 4
#define IDS_SOURCE_WINDOW_UNDER_CURSOR 28680 // source list item 5
#define IDS_REGION_RECTANGLE     28681 // region list item 0
#define IDS_REGION_ELLIPSE       28682 // region list item 1
#define IDS_REGION_FREEHAND      28683 // region list item 2
#define IDS_SOURCE_SCROLLING     28684 // source list item 6
#define IDS_FILE_DIALOG_TITLE    28687 // title of the file and animation option dialogs
#define IDS_CURSOR_FILE_FILTER   28688 // '|'-separated file dialog filter, ends with "||"
#define IDS_ABOUT_MENU           28706 // system menu item (command 4)
#define IDS_CAPTURE_BUTTON       28707
#define IDS_HELP_BUTTON          28708
#define IDS_CLOSE_BUTTON         28709
#define IDS_HELP_MENU            28710 // system menu item (command 0x8000)
#define IDS_KEY_F2               28711 // 28711 .. 28719: F2 .. F10
#define IDS_KEY_F3               28712
#define IDS_KEY_F4               28713
#define IDS_KEY_F5               28714
#define IDS_KEY_F6               28715
#define IDS_KEY_F7               28716
#define IDS_KEY_F8               28717
#define IDS_KEY_F9               28718
#define IDS_KEY_F10              28719
#define IDS_KEY_USER_DEFINED     28720 // last item of the hot key list
#define IDS_KEY_SHIFT_PLUS       28721 // "Shift + "
#define IDS_KEY_CTRL_PLUS        28722 // "Ctrl + "
#define IDS_COLOR_BLACK_WHITE    28723 // colour-type list: value 6
#define IDS_COLOR_16             28724 // value 9
#define IDS_COLOR_GREY           28725 // value 5
#define IDS_COLOR_256            28726 // value 10
#define IDS_COLOR_TRUE           28727 // value 1
#define IDS_KEY_F11              28734
#define IDS_COMPRESSION_DEFAULT  28738 // the only compression when a filter offers none
#define IDS_END_FINISHED         28741
#define IDS_END_STOPPED          28742
#define IDS_FILTER_SETUP_FAILED  28744
#define IDS_HOTKEY_FAILED        28746 // shown as it stands (no placeholder)
#define IDS_DEFAULT_MOVIE_NAME   28747
#define IDS_ABOUT_TITLE          28748
#define IDS_PRODUCT_TITLE        28749
#define IDS_ERROR_EXPORT         28761
#define IDS_CONFIRM_FILTER_CHANGE 28762
#define IDS_ERROR_NO_MENU        28764
#define IDS_ERROR_ANIMATION_WIDTH 28765
#define IDS_PRESET_EXISTS        28766
#define IDS_DELETE_PRESET_BEFORE 28768 // text = 28768 + name + 28769
#define IDS_DELETE_PRESET_AFTER  28769
#define IDS_CONFIRM_NOT_SCROLLABLE 28770
#define IDS_PRESET_NAME_INVALID  28771
#define IDS_SOUND_CAPTURE_START  28772
#define IDS_SOUND_CAPTURE_END    28773
// Tooltips, by the control that shows them (28781 is not used).
#define IDS_TIP_FILE                    28774
#define IDS_TIP_CLIPBOARD               28775
#define IDS_TIP_PRINTER                 28776
#define IDS_TIP_APPLICATION             28777
#define IDS_TIP_APPLICATION_LIST        28778
#define IDS_TIP_FILE_OPTIONS            28779
#define IDS_TIP_PRINT_SETUP             28780
#define IDS_TIP_RADIO_SOURCE            28782
#define IDS_TIP_RADIO_MENUS             28783
#define IDS_TIP_RADIO_REGIONS           28784
#define IDS_TIP_ERASE_MENU_BACKGROUND   28785
#define IDS_TIP_MENU_BAR                28786
#define IDS_TIP_CASCADING_MENU          28787
#define IDS_TIP_MENU_COLOR              28788
#define IDS_TIP_SOURCE_LIST             28789
#define IDS_TIP_REGION_LIST             28790
#define IDS_TIP_HOTKEY_LIST             28791
#define IDS_TIP_DELAY_CHECK             28792
#define IDS_TIP_NOTIFY_END              28793
#define IDS_TIP_HIDE_ICON               28794
#define IDS_TIP_MAGNIFIER               28795
#define IDS_TIP_SHOW_READY              28796
#define IDS_TIP_CAPTURE_CURSOR          28797
#define IDS_TIP_CURSOR_CURRENT          28798
#define IDS_TIP_CURSOR_CHOSEN           28799
#define IDS_TIP_DELAY_BOX               28800
#define IDS_TIP_CURSOR_PICKER           28801
#define IDS_TIP_COLOR_TYPE              28802
#define IDS_TIP_RESOLUTION              28803
#define IDS_TIP_SCALE_TO_SIZE           28804
#define IDS_TIP_WIDTH                   28805
#define IDS_TIP_HEIGHT                  28806
#define IDS_TIP_WIDTH_UNITS             28807
#define IDS_TIP_SCALE_BY_PERCENT        28808
#define IDS_TIP_SCALE_WIDTH             28809
#define IDS_TIP_SCALE_HEIGHT            28810
#define IDS_TIP_KEEP_RATIO_PERCENT      28811
#define IDS_TIP_KEEP_RATIO_SIZE         28812
#define IDS_TIP_MENU_SETTINGS           28817
#define IDS_TIP_SAVE_PRESET             28818
#define IDS_TIP_DELETE_PRESET           28819
#define IDS_TIP_PRESET_LIST             28820
#define IDS_TIP_FOLDER_LIST             28821
#define IDS_TIP_SHOW_FILE_EXISTS        28822
#define IDS_TIP_SHOW_SCROLLING_WARNING  28823
#define IDS_TIP_ENABLE_SOUNDS           28824
#define IDS_TIP_SHOW_RESIZEABLE_BOX     28825
#define IDS_TIP_AREA_COLOR              28826
#define IDS_TIP_HELP_BUTTON      28813
#define IDS_TIP_CAPTURE_BUTTON   28814
#define IDS_TIP_CLOSE_BUTTON     28815
#define IDS_TIP_TABS             28816
#define IDS_HELP_FAILED          28830
#define IDS_READY_TEXT           28831
#define IDS_READY_HINT           28832
#define IDS_MONITOR_N            28833 // one %d: the monitor number
#define IDS_UPLOAD_NO_MEMORY     28834 // used as a format without arguments: no '%'
#define IDS_UPLOAD_NO_SERVICE    28835
#define IDS_UPLOAD_SEND_FAILED   28836
#define IDS_UPLOAD_TOO_LARGE     28837 // three %d: width, height, pixel limit
#define IDS_TIP_FONT_ID          28838
#define IDS_HINT_INSIDE          28839
#define IDS_HINT_OUTSIDE         28840
#define IDS_WIDTH_FORMAT         28841 // one %d
#define IDS_HEIGHT_FORMAT        28842 // one %d
#define IDS_SIZE_WARNING_DEFAULT 28844 // default text of template 17
#define IDS_ERROR_NAME_TOO_LONG  28845 // an output file name that does not fit a path
#define IDS_ERROR_IMAGE_SIZE     28850 // an image side outside 1..32767 pixels (two %d: width, height)
#define IDS_NUMBOX_OUT_OF_RANGE  8897  // five %s: minimum, maximum, unit, value, unit
#define IDS_NUMBOX_AUTOMATIC     8899
#define IDS_NUMBOX_PROPERTIES    8900
#define IDS_PRESET_DEFAULT       10980 // display name of TobekDefaultID_10980
#define IDS_PRESET_CUSTOM        10981 // display name of TobekDefaultID_10981
#define IDS_ABOUT_VERSION        23931 // four %d: major, minor, release, build

// --- font identification hand-off ---
#define IDS_UPLOAD_FAILED        28870 // the service's answer could not be used, or the client library is missing
// --- end font identification hand-off ---

// --- region selection errors ---
#define IDS_ERROR_FREEZE_SCREEN  28851 // the frozen copy of the screen could not be made
#define IDS_ERROR_REGION_CAPTURE 28852 // a selected region could not be captured
// --- end region selection errors ---

// --- output errors ---
#define IDS_ERROR_CLIPBOARD_MEMORY 28853 // no memory for the clipboard's copy of the image
#define IDS_ERROR_CLIPBOARD_BUSY   28854 // another program holds the clipboard
#define IDS_ERROR_CLIPBOARD        28855 // the clipboard refused the image
#define IDS_ERROR_SEND_TO_APP      28856 // two %s: the application's ProgID, the reason
// --- end output errors ---
