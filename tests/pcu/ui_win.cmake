# --- user interface: UI provider and message windows ---
# The windows' arithmetic and data (parameter forms, XML read back, URLs, sizes) without windows.
snarv_add_test(pcu_ui_win_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_data_test.cpp LIBS pcu_core)
# Each message window's life on the recording browser over the real product core.
snarv_add_test(pcu_ui_win_dialogs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_dialogs_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
set_tests_properties(pcu_ui_win_dialogs_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# The UI provider with pcuui.dll loaded, over the real core: the production browser dialog for
# pages' Browse and message details, the container, the wizard, the agreement, the boxes.
snarv_add_test(pcu_ui_win_provider_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_provider_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
add_dependencies(pcu_ui_win_provider_test pcuui pcu_ui_res_modes)
set_tests_properties(pcu_ui_win_provider_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# The front object's lock between its threads: the real front object, message data and dialogs.
snarv_add_test(pcu_ui_win_bubble_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_win_bubble_test.cpp
               LIBS pcu_ui_test_support pcu_core DISPLAY)
add_dependencies(pcu_ui_win_bubble_test pcuui)
set_tests_properties(pcu_ui_win_bubble_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
# --- end user interface: UI provider and message windows ---
