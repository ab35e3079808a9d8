# qelso_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <k=v...>]
#                 [LOCK <resources...>])
# One GoogleTest executable; each TEST becomes its own CTest case. LOCK names resources (a
# well-known bus name, say) that the cases hold exclusively, so a parallel ctest runs them one at a time.
find_package(GTest REQUIRED)
include(GoogleTest)

# The sanitizer build compiles only the tests labelled "asan".
if(NOT TARGET qelso_asan_tests)
  add_custom_target(qelso_asan_tests)
endif()

function(qelso_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(QELSO_ASAN AND NOT "asan" IN_LIST T_LABELS)
    # The target stays defined (others may depend on it) but is neither built nor run here.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_LOCK}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  if("asan" IN_LIST T_LABELS)
    add_dependencies(qelso_asan_tests ${name})
  endif()
endfunction()
