# The unit-test sources of the Windows build: the common ones, less those that
# cannot run on Windows (each with the reason), plus the Windows cases.
# Every common source runs there now; a case Windows lacks skips with its reason.
set(ZOR_TESTS_NOT_ON_WINDOWS)
foreach(source ${ZOR_TESTS_NOT_ON_WINDOWS})
  list(REMOVE_ITEM ZOR_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
