# Tests of the product-communication utilities: strings, logging, registry, folders and files,
# XML and URL helpers, small utilities.
if(TARGET pcu_base)
  snarv_add_test(pcu_base_a_wstring_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_wstring_test.cpp LIBS pcu_base)

  # The log test runs this helper as separate processes with their own temporary folder.
  snarv_add_executable(pcu_base_a_log_helper ${CMAKE_CURRENT_LIST_DIR}/base_a_log_helper.cpp)
  target_link_libraries(pcu_base_a_log_helper PRIVATE pcu_base)
  target_link_options(pcu_base_a_log_helper PRIVATE -municode)
  snarv_add_test(pcu_base_a_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_log_test.cpp)
  add_dependencies(pcu_base_a_log_test pcu_base_a_log_helper)
  # DisableLog lives under the fixed Software\Tobek\PCU key.
  set_tests_properties(pcu_base_a_log_test PROPERTIES RESOURCE_LOCK pcu_key)

  snarv_add_test(pcu_base_a_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_registry_test.cpp LIBS pcu_base)
  snarv_add_test(pcu_base_a_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_files_test.cpp LIBS pcu_base shell32)
  # Wine's own API makes no links, but it shows a host symbolic link as a reparse point: the
  # fixture (a host command, in the prefix the test session exported) makes C:\pcu_base_a_links
  # with a tree holding a link to a folder outside it.
  add_test(NAME pcu_base_a_links_fixture COMMAND sh -c
    "test -n \"$WINEPREFIX\" || exit 0; d=\"$WINEPREFIX/drive_c/pcu_base_a_links\"; rm -rf \"$d\" && mkdir -p \"$d/tree\" \"$d/outside\" && printf 'keep me' > \"$d/outside/precious.txt\" && printf mine > \"$d/tree/own.txt\" && ln -s \"$d/outside\" \"$d/tree/link\"")
  set_tests_properties(pcu_base_a_links_fixture PROPERTIES FIXTURES_SETUP pcu_base_a_links)
  set_tests_properties(pcu_base_a_files_test PROPERTIES FIXTURES_REQUIRED pcu_base_a_links)
  snarv_add_test(pcu_base_a_xml_url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_xml_url_test.cpp
                 LIBS pcu_base wininet)
  # It starts the log, which reads "DisableLog" under Software\Tobek\PCU.
  set_tests_properties(pcu_base_a_xml_url_test PROPERTIES RESOURCE_LOCK pcu_key)
  # The wait cursor changes the shared cursor.
  snarv_add_test(pcu_base_a_util_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_a_util_test.cpp LIBS pcu_base DISPLAY)
endif()
