# The back-end entry points per library, with the bytes of their arguments: a 32-bit Windows DLL
# exports each under its stdcall-decorated name ("_TevCanInit@0"), a 64-bit one under its plain
# name; on other systems the C names are exported as they are.
set(KAPREL_ENTRY_POINTS_TevCan
    TevCanInit:0 TevCanOpen:4 TevCanClose:4 TevCanSend:16 TevCanReceive:28)
set(KAPREL_ENTRY_POINTS_TevIoPortDLL
    IoConnectDLL:8 IoProbeActivateDLL:8 IoReadProbeDLL:12 IoWriteDLL:12)
set(KAPREL_ENTRY_POINTS_TevMemory
    TevMemoryDLLOpen:24 TevMemoryDLLClose:4 TevMemoryDLLRead:16 TevMemoryDLLWrite:16)
set(KAPREL_ENTRY_POINTS_TevRtcDLL RtcConnectDLL:4)
set(KAPREL_ENTRY_POINTS_TevRS485 TevRS485DLLOpen:4 TevRS485DLLClose:4 TevRS485DLLSend:12)

# kaprel_export_entry_points(<target> [<name>:<bytes> ...] [DATA <variable> ...])
# Writes the module definition file that names the target's exports on Windows.
function(kaprel_export_entry_points target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DATA")
  set(lines "EXPORTS\n")
  foreach(entry IN LISTS arg_UNPARSED_ARGUMENTS)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 bytes)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND lines "  _${name}@${bytes} = ${name}@${bytes}\n")
    else()
      string(APPEND lines "  ${name}\n")
    endif()
  endforeach()
  foreach(variable IN LISTS arg_DATA)
    string(APPEND lines "  ${variable} DATA\n")
  endforeach()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "${lines}")
  target_sources(${target} PRIVATE ${def})
  # The name the program asks for, without the "lib" that mingw puts before it.
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()
