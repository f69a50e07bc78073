# How the programs reach the system DLLs they call.
#
# Windows looks for a DLL that a program imports in the program's own folder
# before System32, unless the DLL is one of the KnownDLLs (HKLM\SYSTEM\
# CurrentControlSet\Control\Session Manager\KnownDLLs: kernel32, user32,
# gdi32, shell32, advapi32, ole32, msvcrt, shlwapi, ...). The updater and the
# package stub run from folders that others may write to (a package from the
# temporary folder), so a DLL planted there under the name of winhttp.dll or
# cabinet.dll would run inside them. Hence:
#
# - vorn_system_dll_search(<target>) gives a program the entry point of
#   support/process_entry_win.cc, which limits the DLL search to System32
#   before any other code of the program runs (the C runtime included);
# - every system DLL that is not a KnownDLL is linked through the interface
#   target vorn_dll_<name> (vorn_delay_loaded_dll(<name>)): its functions are
#   bound on their first call, by the toolchain's delay-load helper, through
#   LoadLibrary, which by then searches System32 only. Delay loading also
#   keeps the DLLs a run does not need out of that run (no common controls
#   in a silent run).
#
# Delay loading is a link setting on both toolchains, so the code calls the
# functions as usual: MSVC links /DELAYLOAD:<name>.dll and delayimp.lib;
# MinGW links a delay-import library made here by dlltool from the list of
# functions in MinGW's own import library of the DLL. tests/check_imports.py
# checks the result in the executables.

# vorn_delay_loaded_dll(<name>)
#   Defines the interface target vorn_dll_<name> for the system DLL
#   <name>.dll. Windows builds only; elsewhere the target is empty.
function(vorn_delay_loaded_dll name)
  if(TARGET vorn_dll_${name})
    return()
  endif()
  add_library(vorn_dll_${name} INTERFACE)
  if(NOT WIN32)
    return()
  endif()
  if(MSVC)
    target_link_libraries(vorn_dll_${name} INTERFACE ${name} delayimp)
    target_link_options(vorn_dll_${name} INTERFACE /DELAYLOAD:${name}.dll)
    return()
  endif()
  find_library(VORN_IMPORT_LIBRARY_${name} NAMES ${name} REQUIRED)
  set(import_library ${VORN_IMPORT_LIBRARY_${name}})
  set(dir ${CMAKE_BINARY_DIR}/delay_imports)
  set(delay_library ${dir}/lib${name}_delayed.a)
  if(NOT EXISTS ${delay_library} OR ${import_library} IS_NEWER_THAN ${delay_library})
    # Every function of the import library: it defines both the function's
    # thunk (T name) and its import address (I __imp_name); data has no
    # thunk and cannot be delay-loaded.
    execute_process(COMMAND ${CMAKE_NM} -g ${import_library}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CMAKE_NM} could not list ${import_library}")
    endif()
    string(REGEX MATCHALL "[\r\n][0-9a-f]+ T [^\r\n]+" thunks "${symbols}")
    set(exports "")
    foreach(thunk IN LISTS thunks)
      string(REGEX REPLACE "^[\r\n][0-9a-f]+ T " "" function "${thunk}")
      string(FIND "${symbols}" " I __imp_${function}\n" at)
      if(NOT at EQUAL -1)
        string(APPEND exports "  ${function}\n")
      endif()
    endforeach()
    if(exports STREQUAL "")
      message(FATAL_ERROR "no functions found in ${import_library}")
    endif()
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${name}.def
                            --dllname ${name}.dll --output-delaylib ${delay_library}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${delay_library}")
    endif()
  endif()
  target_link_libraries(vorn_dll_${name} INTERFACE ${delay_library})
endfunction()

# vorn_system_dll_search(<target>)
#   The program <target> starts at VornProcessEntry, which restricts the
#   DLL search to System32 and then runs the C runtime's own start.
function(vorn_system_dll_search target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/support/process_entry_win.cc)
  if(MSVC)
    target_link_options(${target} PRIVATE /ENTRY:VornProcessEntry)
  else()
    target_link_options(${target} PRIVATE -Wl,--entry=VornProcessEntry)
  endif()
endfunction()
