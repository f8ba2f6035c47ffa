# The unit-test sources of the Windows build: the common ones, less those that
# cannot run on Windows (each with the reason), plus the Windows cases.
set(ZOR_TESTS_NOT_ON_WINDOWS
  # Fork a child process to hold a lock or to end mid-operation; Windows has
  # no fork. Two wine processes contend for a lock in WindowsLockContention.
  interface/RepositoryExports_test.cpp
)
foreach(source ${ZOR_TESTS_NOT_ON_WINDOWS})
  list(REMOVE_ITEM ZOR_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
