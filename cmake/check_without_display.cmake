# Runs one case of a GUI test program without a display, as a newcomer's
# plain `ctest` does:
#     cmake -DPROGRAM=... -DFILTER=... -DPROMISED=0|1 -P check_without_display.cmake
# Not promised: the case says in one line that it needs a display and is
# skipped, and the program ends with status 0 (no crash).  Promised (as under
# scripts/with_xvfb.sh): the missing display fails it with status 1.
set(environment --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=TARQ_TEST_DISPLAY_PROMISED)
if(PROMISED)
  list(APPEND environment TARQ_TEST_DISPLAY_PROMISED=1)
  set(expected_status 1)
  set(expected_output "cannot open the display '' that this run was promised\n")
else()
  set(expected_status 0)
  set(expected_output
      "\nThis test needs a display: run the tests as scripts/with_xvfb.sh ctest --test-dir <build dir>\n\\[  SKIPPED \\] ${FILTER} ")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${environment} ${PROGRAM} --gtest_filter=${FILTER}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
string(REGEX MATCH "${expected_output}" found "${output}")
if(NOT status STREQUAL expected_status OR NOT found)
  message(FATAL_ERROR "expected status ${expected_status} and the line \"${expected_output}\"; "
                      "got status ${status} and:\n${output}")
endif()
