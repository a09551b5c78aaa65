# Where a build leaves something out for want of a program or library, its line names the Debian
# package to install; the packages are the ones cmake/debian-packages.txt gives, which the .ci
# scripts install from too.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/debian-packages.txt)

# kaprel_debian_packages(<variable> <what>): <what>'s packages, separated by spaces.
function(kaprel_debian_packages variable what)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian-packages.txt entries REGEX "^[^# \t]")
  foreach(entry IN LISTS entries)
    string(REGEX MATCHALL "[^ \t]+" fields "${entry}")
    list(POP_FRONT fields name)
    if(name STREQUAL what)
      list(JOIN fields " " packages)
      set(${variable} "${packages}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  # A line that named no package would send the reader nowhere.
  message(FATAL_ERROR "cmake/debian-packages.txt has no line for ${what}")
endfunction()
