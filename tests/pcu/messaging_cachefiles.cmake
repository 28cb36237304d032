# --- message exchange: cache files ---
# Content files and downloads of a message cache folder against the message-server peer
# (tools/msgserver.py, started by the test with the machine's python3 on 127.0.0.1).
if(TARGET pcu_messaging)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  snarv_add_test(pcu_msg_cachefiles_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messaging_cachefiles_test.cpp
    LIBS pcu_messaging pcu_base snarvafx snarv_test_support wininet ws2_32 ole32 oleaut32 shlwapi advapi32 uuid)
  target_compile_definitions(pcu_msg_cachefiles_test PRIVATE
    SNARV_PYTHON3="${Python3_EXECUTABLE}"
    SNARV_MSG_PEER="${PROJECT_SOURCE_DIR}/tools/msgserver.py")
  # Wine makes no links itself but follows a host symbolic link: the fixture (a host command, in
  # the prefix the test session exported) makes C:\pcu_msg_cachefiles_links with a messages
  # folder holding one link that leads out of it and one that stays inside.
  add_test(NAME pcu_msg_cachefiles_links_fixture COMMAND sh -c
    "test -n \"$WINEPREFIX\" || exit 0; d=\"$WINEPREFIX/drive_c/pcu_msg_cachefiles_links\"; rm -rf \"$d\" && mkdir -p \"$d/cache/Messages/sub\" \"$d/outside\" && printf 'keep me' > \"$d/outside/precious.txt\" && printf inside > \"$d/cache/Messages/sub/inside.txt\" && ln -s \"$d/outside\" \"$d/cache/Messages/out\" && ln -s \"$d/cache/Messages/sub\" \"$d/cache/Messages/in\"")
  set_tests_properties(pcu_msg_cachefiles_links_fixture PROPERTIES FIXTURES_SETUP pcu_msg_cachefiles_links)
  set_tests_properties(pcu_msg_cachefiles_test PROPERTIES FIXTURES_REQUIRED pcu_msg_cachefiles_links)
endif()
# --- end message exchange: cache files ---
