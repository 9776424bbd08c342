# One static library per source folder: every .cpp in the folder is a unit of
# it, every tests/*_test.cpp a case file of its one GoogleTest program.
function(tarq_add_library name)
  cmake_parse_arguments(ARG "" "" "LINK;TEST_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return() # the folder has no units yet
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  tarq_add_tests(${name} LINK ${name} ${ARG_TEST_LINK})
endfunction()

function(tarq_add_tests name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT TARQ_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LINK} tarq_test_support GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Two runs of one case of a GUI test program without a display: skipped with
# its one line, and failed where a display was promised.
function(tarq_add_without_display_tests target test_case)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(promised 0 1)
    add_test(NAME ${target}.without_display.promised_${promised}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DFILTER=${test_case} -DPROMISED=${promised}
              -P ${PROJECT_SOURCE_DIR}/cmake/check_without_display.cmake)
    set_tests_properties(${target}.without_display.promised_${promised} PROPERTIES LABELS ${target})
  endforeach()
endfunction()
