# --- user interface: generic container, wizard, browser dialog, agreement ---
# The agreement dialog on a real window: its text from files (RTF, text by BOM), its check box.
snarv_add_test(pcu_ui_wiz_agreement_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_wiz_agreement_test.cpp
               LIBS pcu_core DISPLAY)
add_dependencies(pcu_ui_wiz_agreement_test pcuui)
# The wizard and the generic container over the real core and workflow provider, pages on the
# recording browser; each test has its own base key (the core is the privileged one).
snarv_add_test(pcu_ui_wiz_container_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_wiz_container_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
set_tests_properties(pcu_ui_wiz_container_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# The browser dialog's controls and layout on the recording browser; the dialog parent window.
snarv_add_test(pcu_ui_wiz_browser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_wiz_browser_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
add_dependencies(pcu_ui_wiz_browser_test pcuui)
# --- end user interface: generic container, wizard, browser dialog, agreement ---
