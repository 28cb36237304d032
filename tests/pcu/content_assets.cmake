# --- content client: categories, searches, asset operations, upload ---
# The content client's operations against the asset-service peer (tools/damserver.py, started
# by the test with the machine's python3 on 127.0.0.1), and their texts and readings alone. The
# HTTP layer's sources are compiled in, so the test does not wait on the rest of messaging.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
snarv_add_test(pcu_content_assets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_assets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/content_assets_peer_test.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/http_transfer.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/server_reachable.cpp
          ${CMAKE_SOURCE_DIR}/pcu/messaging/src/web_service_base.cpp
  LIBS pcu_content pcu_base snarvafx snarv_test_support wininet ws2_32 advapi32 ole32 oleaut32)
target_compile_definitions(pcu_content_assets_test PRIVATE
  SNARV_PYTHON3="${Python3_EXECUTABLE}"
  SNARV_DAM_PEER="${PROJECT_SOURCE_DIR}/tools/damserver.py"
  SNARV_CONTENT_ASSETS_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures_content_assets")
# It writes the library's log, whose files the log tests rotate.
set_tests_properties(pcu_content_assets_test PROPERTIES RESOURCE_LOCK pcu_key)
# --- end content client: categories, searches, asset operations, upload ---
