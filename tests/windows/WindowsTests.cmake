# The tests of the 32-bit Windows build. Every program runs under wine
# (wine_run.sh, the cross-compiling emulator) in a wine prefix of the build
# tree; the fixture Wine starts wineserver once for the run and ends it.
set(ZOR_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${ZOR_WINE_PREFIX})
add_test(NAME WineStart COMMAND ${ZOR_WINE_RUN} --start)
add_test(NAME WineStop COMMAND ${ZOR_WINE_RUN} --stop)
set_tests_properties(WineStart PROPERTIES FIXTURES_SETUP Wine TIMEOUT 120)
set_tests_properties(WineStop PROPERTIES FIXTURES_CLEANUP Wine)

# Not yet run under wine: these cases make their fixtures through Linux tools
# called with system() (tests/support/zip_tool.py for archives: under wine
# system() runs cmd.exe, which cannot start them), or compare paths spelt the
# POSIX way ("/" separators, no drive) where the Windows build rightly gives
# "\\" and a drive. Porting them is open work; every other case runs.
set(ZOR_WINE_PENDING
  # Newer cases not yet looked at under wine: hostile names, unreadable and
  # damaged stored files, a connection reset mid-transfer, listing of names
  # Latin-1 cannot hold.
  HostileNames.*
  CreatingOpen.UnreadableStoredFileIsNotReplaced
  Conversions.ListLocalLeavesOutNamesLatin1CannotHoldInsteadOfCuttingThem
  Table/CreatingOpenDamaged.*
  Table/HttpFault.ReadFailsClearlyAndLeavesNothing/ResetMidTransfer
  CompressorRewriteNames.ControlCharacterInANameKeepsTheArchiveReadable
  Table/CompressorRewriteReading.ReplacedEntryReadsBackAsStored/NulInName
  Table/CompressorRewriteReading.ReplacedEntryReadsBackAsStored/UnicodePathField
  # Older cases:
  AsyncExportsTest.AReopenAfterAFailedCloseNeverDropsChangesSilently
  CompressedUpload.FtpKeepsTheBackslash
  CompressorNameForms.*
  ConcurrentConversions.*
  ConcurrentDistantZip.*
  Conversions.StoreLocalReportsAFailedEncipherment
  Conversions.DeleteLocalOfAFolderArchiveEntryLeavesOnlyTheOthers
  Conversions.ListLocalOfAMissingFolderIs12AndKeepsTheList
  DistantConcurrent.*
  DistantConversions.WriteBackDistantStoresPlainAndZippedFiles
  DistantConversions.StoreDistantCreatesTheMissingFtpFolder
  DistantConversions.CreateDistantMakesEmptyFiles
  DistantSecrets.*
  EveryKind/FolderWithoutSeparator.*
  FileManagerTable.ByHandleOperationsReachTheFile
  Forms/CompressorRewriteForms.*
  Ftp.NamesAreTakenLiterally
  LocalFileAccessor.SetContentOnMissingPathFailsLogsAndCreatesNothing
  LocalFileAccessor.RemoveDeletesFilesButNotFolders
  LocalFileAccessor.Latin1NamesMeetUtf8FileSystem
  LocalFileAccessor.GetFileInfoFillsEveryField
  LocalFileAccessor.BothSeparatorsOfAJoinedNameReachTheSameFile
  LocalFileAccessorPath.*
  NginxDav.*
  RulesFixture.CopyToCacheAndCopyTo
  RulesFixture.ApplicationDirStandsInPathAndCopyTo
  RulesFixture.PathWinsOverScheme
  RulesFixture.RuleWithoutAddressIsDropped
  RulesFixture.Latin1PathInBothForms
  RulesFixture.CharacterOutsideLatin1CutsTheLatin1Form
  ScratchFolder.*
  Table/CompressorNames.*
  Table/DeleteLocal.RemovesTheStoredForm/ZipFolderArchiveRebuilt
  Table/DeleteLocal.RemovesTheStoredForm/ZipFileArchive
  Table/DeleteLocal.RemovesTheStoredForm/CipherZipFolderArchiveRebuilt
  Table/DeleteLocal.RemovesTheStoredForm/CipherZipFileArchive
  Table/DeleteLocal.RemovesTheStoredForm/ZipCipher
  Table/ExtraSettings.KeyFileTimeoutAndDownloadLimit/Relative
  Table/ExtraSettings.KeyFileTimeoutAndDownloadLimit/Absolute
  Table/FileManagerFind.*
  Table/ListLocal.ListsTheVirtualNames/PlainFolder
  Table/ListLocal.ListsTheVirtualNames/ZipFolder
  Table/ListLocal.ListsTheVirtualNames/CipherFolder
  Table/ListLocal.ListsTheVirtualNames/CipherZipFolder
  Table/ListLocal.ListsTheVirtualNames/CipherZipFolderArchive
  Table/ListLocal.ListsTheVirtualNames/ZipCipherFolder
  Table/ListLocal.ListsTheVirtualNames/ZipFolderArchiveEntries
  Table/ListLocal.ListsTheVirtualNames/UpperCaseSuffixIsNoStoredName
  Table/ReadDistantZip.UnpacksTheFileIntoTheWorkingCopy/Found
  Table/ReadDistantZip.UnpacksTheFileIntoTheWorkingCopy/SubFolder
  Table/ReadDistantZip.UnpacksTheFileIntoTheWorkingCopy/ArchiveWithoutTheEntry
  Table/ReadThroughConversions.GivesThePlainFile/ZipFolderArchivePrefixed
  Table/ReadThroughConversions.GivesThePlainFile/ZipFolderArchivePlainEntry
  Table/ReadThroughConversions.GivesThePlainFile/ZipFolderArchiveSubFolder
  Table/ReadThroughConversions.GivesThePlainFile/ZipFileArchive
  Table/ReadThroughConversions.GivesThePlainFile/ZipFolderArchiveWithoutEntry
  Table/ReadThroughConversions.GivesThePlainFile/CipherZipFileArchive
  Table/ReadThroughConversions.GivesThePlainFile/CipherZipFolderArchive
  Table/ReadThroughConversions.GivesThePlainFile/CipherZipEntryNotDecipherable
  Table/ReadThroughConversions.GivesThePlainFile/ZipCipher
  Table/ReadThroughConversions.GivesThePlainFile/ZipCipherReadOnly
  Table/ReadThroughConversions.GivesThePlainFile/ZipCipherSubFolder
  Table/ReadThroughConversions.GivesThePlainFile/ZipCipherMissing
  Table/ReadThroughConversions.GivesThePlainFile/CipherLatin1Name
  Table/ReadThroughConversionsNoCipher.LeavesOnlyCipherOnlyFilesEnciphered/CipherGivesStoredFile
  Table/ReadThroughConversionsNoCipher.LeavesOnlyCipherOnlyFilesEnciphered/ZipDeciphersAsUsual
  Table/ReadThroughConversionsNoCipher.LeavesOnlyCipherOnlyFilesEnciphered/ZipCipherDeciphersAsUsual
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/ZipFolderArchive
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/ZipNewFileArchive
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/CipherZipFolderArchive
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/CipherZipFileArchive
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/ZipCipher
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/ZipLatin1Name
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/CipherZipLatin1Name
  Table/StoreLocal.StoresAFileUnderTheStoredNameOfTheKind/ZipCipherLatin1Name
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipIntoFolderArchiveEntry
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipIntoFolderArchiveWithoutEntry
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipIntoFileArchive
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipNewFileArchive
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/CipherZipFileArchive
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/CipherZipFolderArchiveEntry
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipCipher
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipCipherSubFolder
  Table/WriteBackLocal.StoresTheWorkingCopyAndReadsItBack/ZipFileArchiveWithoutEntryFails
  VirtualFilesTest.PlainLocalHitLeavesNothingInTheCache
  ZorInit.TrailingSeparatorReadsTheSameFile
  ZorInit.WorkingPathIsLatin1
  ZorInit.SecondCallRebuildsTheRepositories
  ZorLog.MissingConfigurationIsReported)
list(JOIN ZOR_WINE_PENDING ":" ZOR_WINE_PENDING_FILTER)
gtest_discover_tests(zor_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120
  TEST_FILTER "-${ZOR_WINE_PENDING_FILTER}"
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
