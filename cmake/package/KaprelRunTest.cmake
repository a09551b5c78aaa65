# One test of kaprel_add_test (see KaprelConfig.cmake), at the time it runs:
#
#   cmake -DKAPREL_TEST=<the test's file> -P KaprelRunTest.cmake
#
# The test's file, written by kaprel_add_test, sets KAPREL_TEST_FOLDER, KAPREL_TEST_COMMAND,
# KAPREL_TEST_EXPECTED (the status that passes) and KAPREL_TEST_TIMEOUT (seconds, or empty). The
# working folder is emptied first, so that nothing of an earlier run (a report, a memory file)
# can pass for this one's.
include("${KAPREL_TEST}")
file(REMOVE_RECURSE "${KAPREL_TEST_FOLDER}")
file(MAKE_DIRECTORY "${KAPREL_TEST_FOLDER}")
set(timeout "")
if(KAPREL_TEST_TIMEOUT)
  set(timeout TIMEOUT ${KAPREL_TEST_TIMEOUT})
endif()
execute_process(COMMAND ${KAPREL_TEST_COMMAND} WORKING_DIRECTORY "${KAPREL_TEST_FOLDER}" ${timeout}
                RESULT_VARIABLE status)

set(meaning_0 "every verdict passed")
set(meaning_1 "a FAIL or time-out")
set(meaning_2 "nothing ran")
set(meaning_3 "a back-end library or entry point was missing")
if(DEFINED meaning_${status})
  set(said "Kaprel ended with status ${status} (${meaning_${status}})")
else()
  set(said "Kaprel did not end by itself: ${status}")
endif()
set(where "its log and report are in ${KAPREL_TEST_FOLDER}")
if(NOT status STREQUAL KAPREL_TEST_EXPECTED)
  if(KAPREL_TEST_EXPECTED STREQUAL "1")
    set(said "${said}; this test is to fail with a FAIL or time-out (status 1)")
  endif()
  message(FATAL_ERROR "${said}; ${where}")
endif()
message(STATUS "${said}, as expected; ${where}")
