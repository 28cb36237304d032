# --- user interface: resource library and fallback pages ---
# pcuui.dll loaded as a data file: templates measured in real windows, texts, pictures; the
# "M" resources of a test library through the UI provider; the fallback pages beside the
# program read back and run on the jscript page document.
snarv_add_dll(pcu_ui_res_modes ${PROJECT_SOURCE_DIR}/resources/pcuui/src/resource_dll.c
              ${CMAKE_CURRENT_LIST_DIR}/ui_res_modes.rc)
snarv_add_test(pcu_ui_res_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_res_test.cpp
               LIBS pcu_ui_test_support pcu_core comctl32 DISPLAY)
add_dependencies(pcu_ui_res_test pcuui pcu_ui_res_modes)
# --- end user interface: resource library and fallback pages ---
