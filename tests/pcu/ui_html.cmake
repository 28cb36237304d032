# --- user interface: HTML dialog and browser host ---
# The tests' browser (recording, jscript pages) for every user-interface test.
add_library(pcu_ui_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_support/fake_document.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ui_support/recording_browser.cpp)
target_include_directories(pcu_ui_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/ui_support)
target_link_libraries(pcu_ui_test_support PUBLIC pcu_ui_interface pcu_base ole32 oleaut32 uuid user32)
# The dialog's life on the recording browser (real windows over a real owner).
snarv_add_test(pcu_ui_html_dialog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_html_dialog_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
# The control and its site by direct calls; the script-error switch is under Software\Tobek\PCU.
snarv_add_test(pcu_ui_html_ctrl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_html_ctrl_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
set_tests_properties(pcu_ui_html_ctrl_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# The real WebBrowser control in a dialog.
snarv_add_test(pcu_ui_html_real_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_html_real_test.cpp LIBS pcu_core DISPLAY)
# --- end user interface: HTML dialog and browser host ---
# --- user interface: MSHTML document adapter ---
# The adapter over fake engine objects (Wine has no engine for its mshtml here).
snarv_add_test(pcu_ui_html_mshtml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_html_mshtml_test.cpp
               LIBS pcu_ui ole32 oleaut32 uuid)
# --- end user interface: MSHTML document adapter ---
