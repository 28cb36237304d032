# --- message exchange: HTTP layer ---
# The HTTP layer, the connectivity probe, the web-service bases and the framework's internet
# classes against the message-server peer (tools/msgserver.py, started by the test with the
# machine's python3 on 127.0.0.1). The sources are compiled in directly, so the test does not
# wait on the rest of the messaging library.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
snarv_add_test(pcu_msg_http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_http_test.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/http_transfer.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/server_reachable.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/web_service_base.cpp
  LIBS pcu_messaging_interface pcu_base snarvafx snarv_test_support wininet ws2_32 advapi32)
target_compile_definitions(pcu_msg_http_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py")
# It changes the per-user "EnableAutodial" setting while it runs.
set_tests_properties(pcu_msg_http_test PROPERTIES RESOURCE_LOCK internet_settings)
# --- end message exchange: HTTP layer ---
