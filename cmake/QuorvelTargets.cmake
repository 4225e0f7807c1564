# One static library per subsystem folder, one test binary per test folder.
#
#   quorvel_library(storage DEPS quorvel_support PkgConfig::SQLITE3)
#     builds every .cpp/.c directly in the current folder (and in any
#     SUBDIRS named) into quorvel_storage.
#   quorvel_tests(storage DEPS quorvel_storage)
#     builds every *_test.cpp of the current folder into storage_tests and
#     registers each test case with CTest.

function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(patterns "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(quorvel_${name} STATIC ${sources})
  else()
    add_library(quorvel_${name} INTERFACE)
  endif()
  get_target_property(kind quorvel_${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(quorvel_${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(quorvel_${name} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(quorvel_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPS})
    target_compile_options(quorvel_${name} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  endif()
endfunction()

function(quorvel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name}_tests PRIVATE -Wall -Wextra)
  quorvel_sanitized_executable(${name}_tests)
  # One variable per property: a list in ENVIRONMENT would be split apart on
  # its way through test discovery.
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QUORVEL_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()
