# --- message storage, policies and filter ---
# The message caches and "CacheNumber", the three "Message.policy" files and the policy
# decisions, and the message filter's expressions, against the real registry, files and MSXML.
if(TARGET pcu_messaging)
  set(_msg_store_libs pcu_messaging pcu_base ole32 oleaut32 shlwapi advapi32 uuid)
  snarv_add_test(pcu_msg_store_storage_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_store_storage_test.cpp
                 LIBS ${_msg_store_libs})
  snarv_add_test(pcu_msg_store_policy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_store_policy_test.cpp
                 LIBS ${_msg_store_libs})
  snarv_add_test(pcu_msg_store_filter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_store_filter_test.cpp
                 LIBS ${_msg_store_libs})
endif()
# --- end message storage, policies and filter ---
