# Runs the configuration's origin rule (cmake/VornUpdateOrigin.cmake) on a
# table of origins: each must be taken or refused as listed.
cmake_minimum_required(VERSION 3.25)
set(accepted
  "https://update.vornbrowser.com"
  "https://127.0.0.1"
  "https://update.example:8443"
  "https://[::1]")
set(refused
  "http://update.vornbrowser.com"
  "HTTP://update.vornbrowser.com"
  "ftp://update.vornbrowser.com"
  "update.vornbrowser.com"
  "https://"
  "https://update.vornbrowser.com/"
  "https://update.vornbrowser.com/updates"
  "https://update.vornbrowser.com?x"
  "https://user@update.vornbrowser.com"
  "https://update vornbrowser.com")
set(failures 0)
foreach(kind accepted refused)
  foreach(origin IN LISTS ${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} "-DORIGIN=${origin}"
                            -P ${VORN_SOURCE_DIR}/cmake/VornUpdateOrigin.cmake
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(kind STREQUAL "accepted" AND NOT result EQUAL 0)
      message(SEND_ERROR "refused, but an https origin: ${origin}: ${error}")
      math(EXPR failures "${failures} + 1")
    elseif(kind STREQUAL "refused" AND result EQUAL 0)
      message(SEND_ERROR "taken, but not an https origin: ${origin}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} origins judged wrongly")
endif()
