# One static library per source folder: every .cpp directly in the folder belongs to it, so
# adding a unit needs no build-file edit.
# QT: the folder holds Qt units (moc runs over its headers).
function(kf_folder_library Name)
  cmake_parse_arguments(KF "QT" "" "DEPS" ${ARGN})
  file(GLOB KF_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(KF_SOURCES)
    add_library(${Name} STATIC ${KF_SOURCES})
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
    set_target_properties(${Name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEPFIND_UNITY_BATCH})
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
