# --- user interface: resource library and fallback pages ---
# pcuui.dll loaded as a data file: templates measured in real windows, texts, pictures; the
# "M" resources of a test library through the UI provider; the fallback pages beside the
# program read back and run on the jscript page document.
snarv_add_dll(pcu_ui_res_modes ${PROJECT_SOURCE_DIR}/resources/pcuui/src/resource_dll.c
              ${CMAKE_CURRENT_LIST_DIR}/ui_res_modes.rc)
snarv_add_test(pcu_ui_res_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_res_test.cpp
               LIBS pcu_ui_test_support pcu_core comctl32 DISPLAY)
add_dependencies(pcu_ui_res_test pcuui pcu_ui_res_modes)
# The fallback pages in a real engine: headless Chromium renders each at its dialog's size with a
# stand-in of the script object; a script error there, or a page that does not render, fails.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME pcu_ui_res_pages_chromium_test
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pcu_gallery/render_pages.py /usr/bin/chromium
                 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/PCUUI ${CMAKE_CURRENT_BINARY_DIR}/pages_in_chromium)
set_tests_properties(pcu_ui_res_pages_chromium_test PROPERTIES TIMEOUT 300)
# --- end user interface: resource library and fallback pages ---
