# --- message requests and trackers ---
# The request envelope, manifests and parts, and the feature, message and file trackers, on the
# real registry and files.
snarv_add_test(pcu_msg_requests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_requests_test.cpp
               LIBS pcu_core)
# A real privileged core is initialised, which reads the library's fixed key.
set_tests_properties(pcu_msg_requests_test PROPERTIES RESOURCE_LOCK pcu_key)
# --- end message requests and trackers ---
