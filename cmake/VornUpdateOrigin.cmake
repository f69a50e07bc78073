# The update service's origins as a vendor's build sets them: the updater
# runs what it downloads, so it asks only over HTTPS, and an origin is the
# scheme https and a host name (a port at most): nothing of a path, which
# the check URLs would double.
#
# vorn_check_update_origin(<setting> <value>) stops the configuration with
# the reason when <value> is not such an origin.
# As a script (cmake -DORIGIN=<value> -P VornUpdateOrigin.cmake) it checks
# ORIGIN alone; the configuration test runs it so.
function(vorn_check_update_origin setting value)
  if(NOT value MATCHES "^https://")
    message(FATAL_ERROR "${setting}=\"${value}\" is not an https origin: the updater runs "
                        "what the update service offers, so it asks only over HTTPS")
  endif()
  if(NOT value MATCHES "^https://[^/?#@ \t\r\n\\\\]+$")
    message(FATAL_ERROR "${setting}=\"${value}\" is not an origin: give https:// and the "
                        "host name only (a port at most), without a path or trailing slash")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vorn_check_update_origin(ORIGIN "${ORIGIN}")
endif()
