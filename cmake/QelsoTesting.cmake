# qelso_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <k=v...>]
#                 [LOCK <resources...>] [BOTH_PATHS])
# One GoogleTest executable; each TEST becomes its own CTest case. LOCK names resources (a
# well-known bus name, say) that the cases hold exclusively, so a parallel ctest runs them one at a time.
# BOTH_PATHS runs every case a second time (suffix ".bus") with the automation calls kept on the
# session bus (QELSO_AUTOMATION_BUS=1) instead of the direct connections.
find_package(GTest REQUIRED)
include(GoogleTest)

# The sanitizer build compiles only the tests labelled "asan" (and what a test that is no
# GoogleTest executable adds to this target).
if(NOT TARGET qelso_asan_tests)
  add_custom_target(qelso_asan_tests)
endif()
# The environment of a sanitized test that runs programs of its own (a script, a server it
# starts): UBSan stops at its first report as ASan does, so that a fault fails the test.
set(QELSO_SANITIZER_ENV "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")

function(qelso_add_gtest name)
  cmake_parse_arguments(T "BOTH_PATHS" "" "SOURCES;LIBS;LABELS;ENV;LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(QELSO_ASAN AND NOT "asan" IN_LIST T_LABELS)
    # The target stays defined (others may depend on it) but is neither built nor run here.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  # gtest_discover_tests flattens list-valued PROPERTIES (two ENV entries lose the rest), so
  # the properties are set by an include file that ctest reads after the discovered list.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES  # a parameter's bytes would make the case names differ from build to build
    TEST_LIST ${name}_TESTS)
  set(variants "")
  if(T_BOTH_PATHS)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      TEST_SUFFIX .bus
      TEST_LIST ${name}_BUS_TESTS)
    set(variants BUS)
  endif()
  foreach(variant IN ITEMS "" ${variants})
    set(env ${T_ENV})
    set(list ${name}_TESTS)
    if(variant STREQUAL "BUS")
      list(APPEND env QELSO_AUTOMATION_BUS=1)
      set(list ${name}_BUS_TESTS)
    endif()
    set(props "")
    foreach(prop IN ITEMS LABELS ENV LOCK)
      set(value ${T_${prop}})
      if(prop STREQUAL "ENV")
        set(value ${env})
      endif()
      if(value)
        set(ctest_prop ${prop})
        if(prop STREQUAL "ENV")
          set(ctest_prop ENVIRONMENT)
        elseif(prop STREQUAL "LOCK")
          set(ctest_prop RESOURCE_LOCK)
        endif()
        string(APPEND props " ${ctest_prop} [==[${value}]==]")
      endif()
    endforeach()
    if(props)
      set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}${variant}_properties.cmake)
      file(WRITE ${include_file}
        "foreach(t IN LISTS ${list})\n  set_tests_properties(\"\${t}\" PROPERTIES${props})\nendforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    endif()
  endforeach()
  if("asan" IN_LIST T_LABELS)
    add_dependencies(qelso_asan_tests ${name})
  endif()
endfunction()
