# --- user interface: command links, page objects, script object ---
# Parsing, masking and the trust check need only the library's user-interface part; the page
# tests run the pages over the real product core (and start the stand-in Qelm.exe).
snarv_add_test(pcu_ui_cmd_command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_cmd_command_test.cpp
               LIBS pcu_ui pcu_base snarvafx)
snarv_add_test(pcu_ui_cmd_page_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_cmd_page_test.cpp LIBS pcu_core)
add_dependencies(pcu_ui_cmd_page_test Qelm)
snarv_add_test(pcu_ui_cmd_script_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_cmd_script_test.cpp
               LIBS pcu_ui_test_support pcu_core)
# Pages in a real dialog on the recording browser, their script in jscript.
snarv_add_test(pcu_ui_cmd_jscript_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_cmd_jscript_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
add_dependencies(pcu_ui_cmd_jscript_test Qelm)
set_tests_properties(pcu_ui_cmd_jscript_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# The front object's identity thread uses the fixed Software\Tobek\PCU key.
set_tests_properties(pcu_ui_cmd_page_test pcu_ui_cmd_script_test PROPERTIES RESOURCE_LOCK pcu_key)
# --- end user interface: command links, page objects, script object ---
