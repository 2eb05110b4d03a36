# Production units compiled apart from the unity batches of their library (KEPFIND_UNITY_LIBS):
# each has a helper, constant or global at file scope whose name another unit of its batch uses
# too (most are the usual GInstance/GLock/GHookLock of a singleton). Two static overloads of one
# name in one batch would even compile and let the later unit call the earlier one's, so a name
# is kept apart rather than left to overload resolution (a unit kept apart changes no code; a
# rename may do instead where it is local).
set(KF_UNITY_APART
  Lum/LumExceptionHandler.cpp         # Demangle (LumDebug), GInstance (LumEnvironment)
  Lum/LumStRegIni.cpp                 # TextToInteger, TextToDouble, ThrowConversion (LumRegIni)
  Lum/LumUnicode.cpp                  # IsBlank(char16_t) beside LumSupportInfo's IsBlank(string)
  Lum/LumUrl.cpp                      # HexValue(char): LumUtils's HexValue(char16_t) calls would take it
  Lum/Ui/LumMessageDialog.cpp         # NormalisedLineBreaks (LumExceptionForm)
  Mdo/MdoContact.cpp                  # C_NamedPlaceholder (MdoItem)
  Mdo/MdoDebugStream.cpp              # W (MdoAddress, MdoFolder)
  Mdo/MdoFolder.cpp                   # W (MdoAddress)
  Mdo/MdoItemUpdater.cpp              # C_TicksPerDay (MdoGlobal)
  Mdo/MdoMessage.cpp                  # C_NamedPlaceholder (MdoItem)
  Platform/PlatFolders.cpp            # ErrnoText (PlatAtomicFile)
  Platform/PlatNamedLock.cpp          # ErrnoText, GForkOnce (PlatAtomicFile, PlatIniFile)
  Platform/PlatProcess.cpp            # ErrnoText (PlatAtomicFile)
  Platform/PlatRegistry.cpp           # GMutex, GForkOnce, Read, Change, Current (PlatIniFile)
  Platform/Mapi/PlatMaildirFolderWrite.cpp # ErrnoText, PathOf, Step, SyncDir... (PlatMaildirWrite)
  Platform/Mapi/PlatMaildirStore.cpp  # Lower, IsDir (PlatMaildirMessage, PlatMaildirFolderWrite)
  Platform/Outlook/PlatOutlookClient.cpp # GInstance, GInstanceLock (PlatOutlook)
  Zu/ZuUIState.cpp                    # GInstance, GInstanceLock (ZuCatalogRegistry)
  Zu/ZuUserKeys.cpp                   # GInstance, GInstanceLock (ZuUIState)
  ZuA/KepFormMain.cpp                 # GEnableRibbon (CltDockingManager)
  ZuC/CltCatalog.cpp                  # Copy, GStoreEvents (CltContent, CltCatalogParts)
  ZuC/CltConversationList.cpp         # GSeamLock (CltContent)
  ZuC/CltFolder.cpp                   # ProcessMessages, GSeamLock, Store (CltCatalog, CltContent)
  ZuC/CltFolderDropMenu.cpp           # GSeamLock (CltContent)
  ZuC/CltFolderPromote.cpp            # GLock, ShowStatus (CltNavigate, CltMapiEventThread)
  ZuC/CltManager.cpp                  # GInstance, GHookLock, C_OneSecond (CltFolders, CltMapiEvents)
  ZuC/CltMapiEvents.cpp               # GInstance, GHookLock (CltFolders)
  ZuC/CltNavigate.cpp                 # GInstance, GLock (CltFolders)
  ZuC/CltQuickFile.cpp                # GHookLock (CltOutlook)
  ZuC/CltSearch.cpp                   # GHookLock (CltOutlook)
  ZuC/CltSync.cpp                     # TickCount, GLock (CltOutlook, CltProviderLog)
  ZuC/CltSyncStores.cpp               # GHookLock (CltTaskManager)
  ZuC/CltTaskManager.cpp              # GHookLock (CltOutlook)
  ZuC/CltThread.cpp                   # GHookLock (CltOutlook)
  ZuC/CltTimerEvents.cpp              # GLock, GThread (CltProviderLog, CltOutlook)
  ZuC/CltWebTask.cpp                  # GLock, GLastWorker (CltWordIndex)
  ZuC/CltWordIndex.cpp                # GLock (CltProviderLog)
  ZuC/Ui/CltSummaryTreeUi.cpp         # GSeamLock (CltSummaryList)
  ZuC/Ui/CltTrayPopup.cpp             # PaneFontSize (CltStatusBar)
  ZuC/Ui/FrameSearch.cpp              # ToQString, ToU16 (FrameFolderTree)
  ZuD/FrameCorrespFolder.cpp          # Q, Heading, Value (FormPropFolder)
  ZuS/App/AppAddressMove.cpp          # rsAddressNotFound, Require (AppAddress, AppAttach)
  ZuS/App/AppItemAddress.cpp          # rsAddressNotFound, TraceSql (AppAddress)
  ZuS/App/AppMessage.cpp              # Require (AppAttach)
  ZuS/App/AppMessageAddress.cpp       # rsSoftwareError, SplitLines (AppAddress, AppFolderPromote)
  ZuS/Srv/SrvCatalogState.cpp         # rsDuplicateConstruction (SrvCatalogConfig)
  ZuS/Startup/DbTableClasses.cpp      # rsAssertionFailure (DbStartup)
  ZuS/Txn/TxnNameFolder.cpp           # rsFolder, rsSpecifyFolderName (TxnFolder)
  ZuS/Txn/TxnRetry.cpp                # Trace (TxnMessage)
  ZuS/Txn/TxnSync.cpp                 # Trace, ClientFolder (TxnMessage, TxnFolder)
  ZuW/BtrTableIndexWord.cpp           # AssertionFailure (BtrTableIndexSlot)
  ZuW/SeIndexDictionary.cpp           # AssertionFailure (SeDocList)
  ZuW/SeSearchResult.cpp              # AssertionFailure (SeDocList)
  ZuW/SeWordList.cpp                  # AssertionFailure (SeDocList)
  # A search-only program (bench/SearchBench, bench/search-links.sh) links part of Lum, Zu and
  # ZuW. A batch mixing the units it links with others would bring the others along (ZuW's
  # indexer and converters, and with them the message units and GMime), so in those libraries
  # the smaller side of the two stays apart: Lum's units it does not link, the Zu and ZuW units
  # it does.
  Lum/LumDialogScript.cpp
  Lum/LumGlobal.cpp
  Lum/LumNameTransform.cpp
  Lum/LumRegistryDamage.cpp
  Lum/LumSupportInfo.cpp
  Lum/LumThread.cpp
  Lum/LumTreeNode.cpp
  Lum/LumWebService.cpp
  Zu/ZuAddressParser.cpp
  Zu/ZuCatalogId.cpp
  Zu/ZuConfiguration.cpp
  Zu/ZuGlobal.cpp
  Zu/ZuRunParameters.cpp
  Zu/ZuSortKey.cpp
  Zu/ZuUtils.cpp
  ZuW/AppIndexSlot.cpp
  ZuW/AppIndexWord.cpp
  ZuW/BtrTableIndexDoc.cpp
  ZuW/BtrTableIndexQueue.cpp
  ZuW/BtrTableIndexSlot.cpp
  ZuW/BtrTableIndexXref.cpp
  ZuW/LumFastHashTable.cpp
  ZuW/SeCompiler.cpp
  ZuW/SeDocList.cpp
  ZuW/SeGlobal.cpp
  ZuW/SeSearchEngine.cpp
  ZuW/SeSearchRequest.cpp
  ZuW/ZuWGlobalTables.cpp
)

# Compiles Target's Sources in unity batches of Batch, each unit of KF_UNITY_APART on its own.
function(kf_unity_batches Target Batch)
  set_target_properties(${Target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${Batch})
  # GCC's -Wsubobject-linkage is meant for headers: a class in an included file deriving from a
  # type of an anonymous namespace. In a batch every unit is an included file, so each test
  # fixture kept in an anonymous namespace warned (about 1,300 warnings a build).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${Target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(Source IN LISTS ARGN)
    file(RELATIVE_PATH Relative "${CMAKE_SOURCE_DIR}" "${Source}")
    if(Relative IN_LIST KF_UNITY_APART)
      set_source_files_properties("${Source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One static library per source folder: every .cpp directly in the folder belongs to it, so
# adding a unit needs no build-file edit.
# QT: the folder holds Qt units (moc runs over its headers).
function(kf_folder_library Name)
  cmake_parse_arguments(KF "QT" "" "DEPS" ${ARGN})
  file(GLOB KF_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(KF_SOURCES)
    add_library(${Name} STATIC ${KF_SOURCES})
    if(KEPFIND_UNITY_LIBS)
      kf_unity_batches(${Name} ${KEPFIND_UNITY_LIBS_BATCH} ${KF_SOURCES})
    endif()
    target_include_directories(${Name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${Name} PUBLIC ${KF_DEPS})
    if(KF_QT)
      file(GLOB KF_HEADERS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
      target_sources(${Name} PRIVATE ${KF_HEADERS})
      set_target_properties(${Name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    # A folder with headers only so far.
    add_library(${Name} INTERFACE)
    target_include_directories(${Name} INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${Name} INTERFACE ${KF_DEPS})
  endif()
endfunction()

# One test binary per source folder: every .cpp in tests/<Folder>/, with the shared test main.
function(kf_folder_tests Name)
  cmake_parse_arguments(KF "QT" "" "DEPS" ${ARGN})
  file(GLOB KF_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT KF_SOURCES)
    return()
  endif()
  add_executable(${Name} ${KF_SOURCES})
  target_link_libraries(${Name} PRIVATE KfTestSupport ${KF_DEPS})
  target_compile_definitions(${Name} PRIVATE KEPFIND_CORPORA="${KEPFIND_CORPORA}")
  if(KEPFIND_TEST_OPTIMIZE)
    target_compile_options(${Name} PRIVATE ${KEPFIND_TEST_OPTIMIZE})
  endif()
  if(KEPFIND_UNITY_TESTS)
    kf_unity_batches(${Name} ${KEPFIND_UNITY_BATCH} ${KF_SOURCES})
  endif()
  if(KF_QT)
    set_target_properties(${Name} PROPERTIES AUTOMOC ON)
  endif()
  gtest_discover_tests(${Name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KEPFIND_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# Links Target (an executable) with tcmalloc where the build uses it (KEPFIND_TCMALLOC, see the
# top-level CMakeLists.txt), with the heap's source of huge pages (Lum/Heap). The program names
# none of tcmalloc's functions, so the library is kept even where the linker drops unreferenced
# ones.
function(kf_use_tcmalloc Target)
  if(TARGET PkgConfig::TCMALLOC)
    target_sources(${Target} PRIVATE "${CMAKE_SOURCE_DIR}/Lum/Heap/LumTcmallocHeap.cpp")
    target_link_libraries(${Target} PRIVATE -Wl,--no-as-needed PkgConfig::TCMALLOC -Wl,--as-needed Lum)
  endif()
endfunction()
