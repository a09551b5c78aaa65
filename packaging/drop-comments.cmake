# Run by CPack between installing into its staging folder and packing it: removes the .comment
# section (the compiler's version string) from every program and library, as Debian's own
# packaging does when it strips them.
find_program(objcopy NAMES objcopy)
if(NOT objcopy)
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${objcopy} --remove-section=.comment "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
