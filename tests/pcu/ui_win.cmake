# --- user interface: UI provider and message windows ---
# The windows' arithmetic and data (parameter forms, XML read back, URLs, sizes) without windows.
snarv_add_test(pcu_ui_win_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_data_test.cpp LIBS pcu_core)
# Each message window's life on the recording browser over the real product core.
snarv_add_test(pcu_ui_win_dialogs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_dialogs_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
set_tests_properties(pcu_ui_win_dialogs_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# --- end user interface: UI provider and message windows ---
