# --- pcubase-b: tokens, schedules, machine identity, resolver, token plug-ins ---
set(_pcu_b ${CMAKE_CURRENT_LIST_DIR})
snarv_add_test(pcu_base_b_tokens_test SOURCES ${_pcu_b}/base_b_tokens_test.cpp LIBS pcu_base)

# The schedule test starts a second process of its own for the shared instance counter.
snarv_add_executable(pcu_base_b_instance_helper ${_pcu_b}/base_b_instance_helper.cpp)
target_link_libraries(pcu_base_b_instance_helper PRIVATE pcu_base)
target_link_options(pcu_base_b_instance_helper PRIVATE -municode)
snarv_add_test(pcu_base_b_schedule_test SOURCES ${_pcu_b}/base_b_schedule_test.cpp LIBS pcu_base)
add_dependencies(pcu_base_b_schedule_test pcu_base_b_instance_helper)

# The identity test writes the fixed HKCU "Software\Tobek\PCU" key.
snarv_add_test(pcu_base_b_identity_test SOURCES ${_pcu_b}/base_b_identity_test.cpp LIBS pcu_base)
set_tests_properties(pcu_base_b_identity_test PROPERTIES RESOURCE_LOCK pcu_key)

# Two builds of the test plug-in: with and without "GetTokenIDs".
foreach(_variant one two)
  snarv_add_dll(pcu_token_plugin_${_variant} ${_pcu_b}/token_plugin_test_dll.cpp)
  target_compile_definitions(pcu_token_plugin_${_variant} PRIVATE PLUGIN_VARIANT=$<IF:$<STREQUAL:${_variant},one>,1,2>)
endforeach()
snarv_add_test(pcu_base_b_resolver_plugins_test SOURCES ${_pcu_b}/base_b_resolver_plugins_test.cpp LIBS pcu_base)
add_dependencies(pcu_base_b_resolver_plugins_test pcu_token_plugin_one pcu_token_plugin_two)
# --- end pcubase-b ---
