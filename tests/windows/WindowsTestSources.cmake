# The unit-test sources of the Windows build: the common ones, less those that
# cannot run on Windows (each with the reason), plus the Windows cases.
set(ZOR_TESTS_NOT_ON_WINDOWS
  # Not yet ported: forks its lock holder (testsystem::HelperProcess would do),
  # makes and reads its zip fixtures through popen/system with Linux paths,
  # links folders symbolically and streams into POSIX pipes. Two wine
  # processes contend for a lock in WindowsLockContention meanwhile.
  interface/RepositoryExports_test.cpp)
foreach(source ${ZOR_TESTS_NOT_ON_WINDOWS})
  list(REMOVE_ITEM ZOR_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
endforeach()
