# One test of kaprel_add_test (see KaprelConfig.cmake), at the time it runs:
#
#   cmake -DKAPREL_TEST=<the test's file> -P KaprelRunTest.cmake
#
# The test's file, written by kaprel_add_test, sets KAPREL_TEST_FOLDER, KAPREL_TEST_COMMAND,
# KAPREL_TEST_EXPECTED (the status that passes), KAPREL_TEST_TIMEOUT (seconds, or empty) and
# KAPREL_TEST_GRACE (seconds). The working folder is emptied first, so that nothing of an earlier
# run (a report, a memory file) can pass for this one's.
#
# The time-out ends Kaprel as a CI server's cancel does: SIGTERM, on which it finishes its report
# and log, then SIGKILL after the grace should it still run; a report it could not finish is
# finished from its journal (-junit-finish), so that one is always there. coreutils' timeout does
# the first part in the foreground process group, so that a Ctrl-C or a signal to the group
# reaches Kaprel too. It also starts the grace on any signal it passes on, a CI server's cancel
# too: the grace is therefore as long as a large report takes to finish, and no shorter than the
# CI servers' own before they kill, so that a cancel is never cut short here. Windows has no
# SIGTERM: there the run is ended outright and its journal finished.
include("${KAPREL_TEST}")
file(REMOVE_RECURSE "${KAPREL_TEST_FOLDER}")
file(MAKE_DIRECTORY "${KAPREL_TEST_FOLDER}")
set(grace ${KAPREL_TEST_GRACE})
set(command ${KAPREL_TEST_COMMAND})
set(timeout "")
if(KAPREL_TEST_TIMEOUT)
  find_program(KAPREL_TIMEOUT_PROGRAM timeout)
  if(KAPREL_TIMEOUT_PROGRAM AND NOT CMAKE_HOST_WIN32)
    set(command "${KAPREL_TIMEOUT_PROGRAM}" --foreground --signal=TERM --kill-after=${grace}
                ${KAPREL_TEST_TIMEOUT} ${KAPREL_TEST_COMMAND})
  else()
    set(timeout TIMEOUT ${KAPREL_TEST_TIMEOUT})
  endif()
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY "${KAPREL_TEST_FOLDER}" ${timeout}
                RESULT_VARIABLE status)
# timeout(1) answers 124 when it sent SIGTERM, 137 when it had to kill.
set(ended_124 "ended by the time-out of ${KAPREL_TEST_TIMEOUT} s")
set(ended_137 "${ended_124}: it did not end on SIGTERM within ${grace} s and was killed")
if(DEFINED ended_${status})
  set(status "${ended_${status}}")
endif()
set(journal "${KAPREL_TEST_FOLDER}/report.xml.partial")
if(EXISTS "${journal}")
  list(GET KAPREL_TEST_COMMAND 0 kaprel)
  # Without -exitcode a journal it cannot read would end it with 0 too.
  execute_process(COMMAND "${kaprel}" -exitcode -junit-finish "${journal}"
                  RESULT_VARIABLE finished)
  if(NOT finished EQUAL 0)
    message(WARNING "The report's journal could not be finished: ${journal}")
  endif()
endif()

set(meaning_0 "every verdict passed")
set(meaning_1 "a FAIL or time-out")
set(meaning_2 "nothing ran")
set(meaning_3 "a back-end library or entry point was missing,")
string(APPEND meaning_3 " or a library said its bench is not set up")
if(DEFINED meaning_${status})
  set(said "Kaprel ended with status ${status} (${meaning_${status}})")
else()
  set(said "Kaprel did not end by itself: ${status}")
endif()
set(where "its log and report are in ${KAPREL_TEST_FOLDER}")
if(NOT EXISTS "${KAPREL_TEST_FOLDER}/report.xml")
  set(where "its log is in ${KAPREL_TEST_FOLDER}; it wrote no report")
endif()
if(NOT status STREQUAL KAPREL_TEST_EXPECTED)
  if(KAPREL_TEST_EXPECTED STREQUAL "1")
    set(said "${said}; this test is to fail with a FAIL or time-out (status 1)")
  endif()
  message(FATAL_ERROR "${said}; ${where}")
endif()
message(STATUS "${said}, as expected; ${where}")
