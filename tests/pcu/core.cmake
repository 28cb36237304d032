# --- product-communication core ---
# The core's tests run the real front object, facade, map and cores over recording fakes of
# the message, user-interface and workflow parts (core_fakes.*), plus those parts' plain
# pieces (document access, sequencer, policy store, storage names, trackers, job records,
# resource-center parameters, pages, content client).
set(_pcu_dir ${CMAKE_SOURCE_DIR}/pcu)
add_library(pcu_core_test_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/core_fakes.cpp
  ${_pcu_dir}/messaging/src/message_document.cpp
  ${_pcu_dir}/messaging/src/msg_sequencer.cpp
  ${_pcu_dir}/messaging/src/msg_policy_store.cpp
  ${_pcu_dir}/messaging/src/message_storage_info.cpp
  ${_pcu_dir}/messaging/src/feature_tracker.cpp
  ${_pcu_dir}/messaging/src/tracker.cpp
  ${_pcu_dir}/messaging/src/qelm_job_info.cpp
  ${_pcu_dir}/messaging/src/message_workflow.cpp
  ${_pcu_dir}/messaging/src/workflow.cpp
  ${_pcu_dir}/ui/src/resource_center_data.cpp
  ${_pcu_dir}/ui/src/message_page.cpp
  # the HTML dialog's page side and its browser control; the fakes replace its modal life
  ${_pcu_dir}/ui/src/html_dialog_base.cpp
  ${_pcu_dir}/ui/src/html_ctrl.cpp
  ${_pcu_dir}/ui/src/browser_view.cpp
  ${_pcu_dir}/ui/src/web_browser_view.cpp
  ${_pcu_dir}/ui/src/custom_control_site.cpp
  ${_pcu_dir}/ui/src/mshtml_document.cpp
  ${_pcu_dir}/ui/src/page.cpp
  ${_pcu_dir}/ui/src/page_trust.cpp
  ${_pcu_dir}/ui/src/command.cpp
  ${_pcu_dir}/content/src/dam.cpp)
target_include_directories(pcu_core_test_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pcu_core_test_fakes PUBLIC pcu_core_interface pcu_messaging_interface pcu_ui_interface
                      pcu_content_interface pcu_base)
set(_pcu_core_test_libs "$<LINK_GROUP:RESCAN,pcu_core_impl,pcu_core_test_fakes>" pcu_base snarvafx
    ole32 oleaut32 shlwapi version advapi32 user32 uuid)

snarv_add_test(core_map_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_map_test.cpp LIBS ${_pcu_core_test_libs})
snarv_add_test(core_front_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_front_object_test.cpp
               LIBS ${_pcu_core_test_libs} DISPLAY)
snarv_add_test(core_pending_jobs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_pending_jobs_test.cpp
               LIBS ${_pcu_core_test_libs})
add_dependencies(core_pending_jobs_test Qelm)
snarv_add_test(core_utilities_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_utilities_test.cpp
               LIBS ${_pcu_core_test_libs})
add_dependencies(core_utilities_test Qelm)
# The fakes hold the content client's dam.cpp; the rest of the client (its SOAP client) and the
# messaging HTTP layer under it come from the real libraries, linked after the fakes.
foreach(_pcu_core_test core_map_test core_front_object_test core_pending_jobs_test core_utilities_test)
  target_link_libraries(${_pcu_core_test} PRIVATE pcu_content)
endforeach()
# The program end to end: Snarv.exe with the real library, the stand-in Qelm.exe beside it.
snarv_add_test(core_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_program_test.cpp
               ${CMAKE_SOURCE_DIR}/tests/app/program_runner.cpp LIBS shlwapi shell32 advapi32 user32 DISPLAY)
target_include_directories(core_program_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
add_dependencies(core_program_test Snarv Qelm)
# The machine identifier lives under the fixed Software\Tobek\PCU key.
set_tests_properties(core_front_object_test core_program_test PROPERTIES RESOURCE_LOCK "display;pcu_key")
set_tests_properties(core_map_test core_pending_jobs_test PROPERTIES RESOURCE_LOCK pcu_key)
# --- end product-communication core ---
