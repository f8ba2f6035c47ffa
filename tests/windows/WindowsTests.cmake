# The tests of the 32-bit Windows build. Every program runs under wine
# (wine_run.sh, the cross-compiling emulator) in a wine prefix of the build
# tree; the fixture Wine starts wineserver once for the run and ends it.
set(ZOR_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${ZOR_WINE_PREFIX})
add_test(NAME WineStart COMMAND ${ZOR_WINE_RUN} --start)
add_test(NAME WineStop COMMAND ${ZOR_WINE_RUN} --stop)
set_tests_properties(WineStart PROPERTIES FIXTURES_SETUP Wine TIMEOUT 120)
set_tests_properties(WineStop PROPERTIES FIXTURES_CLEANUP Wine)

# Cases not run under wine, each group with the reason. The fixtures that
# the system's own tools make and read (zip, unzip, Python's zipfile) are
# run on the Linux side through testsystem::RunShell.
set(ZOR_NOT_UNDER_WINE
  # A stored file that cannot be read: POSIX permission bits make one, the
  # read-only attribute of Windows does not (only an access list would, which
  # wine does not keep).
  CreatingOpen.UnreadableStoredFileIsNotReplaced
  # A connection reset after a response without a length: under wine recv
  # answers an orderly end (0), not WSAECONNRESET, when the Linux peer resets
  # after its data (a winsock client under wine against a Linux server shows
  # it), so the reset reads as the response's end there.
  Table/HttpFault.ReadFailsClearlyAndLeavesNothing/ResetMidTransfer
  # The parser proven to read external entities before the library's reading
  # is checked: the cross-built libxml2 reads neither an http:// entity nor a
  # file:// URL of a Windows path, so the fixture cannot show the attack under
  # wine (the library's parser settings are the same code on both systems).
  ZORConfigEntities.LocalExternalEntitiesAreNotRead
  ZORConfigEntities.NothingGoesToTheNetwork
  # Entries compressed with bzip2: the zip library of the Windows build is
  # cross-built with deflate only (scripts/build-mingw-deps.sh), so it reads
  # neither a whole nor a damaged one.
  Table/CompressorExtractMethods.WholeOrNothing/Bzip2
  Table/CompressorExtractMethods.WholeOrNothing/Bzip2DamagedData)
list(JOIN ZOR_NOT_UNDER_WINE ":" ZOR_NOT_UNDER_WINE_FILTER)
gtest_discover_tests(zor_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120
  TEST_FILTER "-${ZOR_NOT_UNDER_WINE_FILTER}"
  PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED Wine)

# The DLLs import system DLLs only (and zor.dll its cipher library) and export
# exactly the ZOR_ functions of zor.h, undecorated.
add_test(NAME WindowsExports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_windows_exports.sh ${PROJECT_SOURCE_DIR}/include/zor.h
          $<TARGET_FILE:zor> $<TARGET_FILE:sealwrap> $<TARGET_FILE:zor_cli>)

# A C host that knows zor.dll only through LoadLibrary and GetProcAddress.
add_executable(zor_loadlibrary_host ${CMAKE_CURRENT_LIST_DIR}/loadlibrary_host.c)
target_include_directories(zor_loadlibrary_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(zor_loadlibrary_host zor)
add_test(NAME WindowsLoadLibraryHost COMMAND zor_loadlibrary_host $<TARGET_FILE:zor>)

# The C hosts of the Linux build, rebuilt for Windows and linked to zor.dll.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/repository_capi ${CMAKE_CURRENT_BINARY_DIR}/repository_capi)

# The README's tour with zor.exe.
add_test(NAME DemoTour
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/demo.sh ${PROJECT_BINARY_DIR})
set_tests_properties(WindowsLoadLibraryHost DemoTour PROPERTIES
  FIXTURES_REQUIRED Wine TIMEOUT 120)
# The host ends with a background store still running: the exit must not sit
# out the library's wait for tasks that Windows has already ended (32 s here).
set_tests_properties(WindowsLoadLibraryHost PROPERTIES TIMEOUT 20)
set_tests_properties(DemoTour PROPERTIES PASS_REGULAR_EXPRESSION "The tour worked")

# The Windows zip and what it holds.
add_test(NAME WindowsPackage
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_windows_package.sh ${PROJECT_BINARY_DIR} ${ZOR_WINE_RUN})
set_tests_properties(WindowsPackage PROPERTIES FIXTURES_REQUIRED Wine TIMEOUT 180)

# ${application.dir} from GetModuleFileNameW, in a folder whose name is not
# ASCII: the host and the DLLs are copied there and run.
set(ZOR_APPDIR "${PROJECT_BINARY_DIR}/appdir-Grüße")
add_test(NAME WindowsApplicationDir
  COMMAND bash -c "rm -rf \"$1\" && mkdir -p \"$1\" && cp \"$2\" \"$3\" \"$4\" \"$1/\" && shift 4 && \"$@\""
          -- ${ZOR_APPDIR} $<TARGET_FILE:zor_loadlibrary_host> $<TARGET_FILE:zor> $<TARGET_FILE:sealwrap>
          ${ZOR_WINE_RUN} ${ZOR_APPDIR}/zor_loadlibrary_host.exe ${ZOR_APPDIR}/zor.dll appdir)
set_tests_properties(WindowsApplicationDir PROPERTIES FIXTURES_REQUIRED Wine TIMEOUT 120)
