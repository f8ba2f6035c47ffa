# The tests of the 32-bit Windows build. Every program runs under wine
# (wine_run.sh, the cross-compiling emulator) in a wine prefix of the build
# tree; the fixture Wine starts wineserver once for the run and ends it.
set(ZOR_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${ZOR_WINE_PREFIX})
add_test(NAME WineStart COMMAND ${ZOR_WINE_RUN} --start)
add_test(NAME WineStop COMMAND ${ZOR_WINE_RUN} --stop)
set_tests_properties(WineStart PROPERTIES FIXTURES_SETUP Wine TIMEOUT 120)
set_tests_properties(WineStop PROPERTIES FIXTURES_CLEANUP Wine)

gtest_discover_tests(zor_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED Wine)

# The DLLs import system DLLs only (and zor.dll its cipher library) and export
# exactly the ZOR_ functions of zor.h, undecorated.
add_test(NAME WindowsExports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_windows_exports.sh ${PROJECT_SOURCE_DIR}/include/zor.h
          $<TARGET_FILE:zor> $<TARGET_FILE:sealwrap> $<TARGET_FILE:zor_cli>)
