# --- user interface: end to end ---
# Snarv.exe with a fixture cache: the resource centre, a start-up bubble and an exit popup each
# run a real library dialog; the log, the windows and the schedules are checked.
snarv_add_test(pcu_ui_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_e2e_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/program_runner.cpp
  LIBS pcu_base snarv_test_support shlwapi shell32 advapi32 user32 DISPLAY)
target_include_directories(pcu_ui_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
target_compile_definitions(pcu_ui_e2e_test PRIVATE SNARV_UI_E2E_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_ui_e2e")
add_dependencies(pcu_ui_e2e_test Snarv Qelm)
set_tests_properties(pcu_ui_e2e_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# --- end user interface: end to end ---
