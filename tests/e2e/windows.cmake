# End-to-end tests of the Windows program under Wine: every class of
# test_windows.py is a CTest test of its own, e2e.windows.<class>. The
# Windows build includes this file once its ebooklist target exists.
#
# Python and Wine run on the build machine. The command starts with the
# absolute path of Debian's python3 (which has python3-brotli for the
# stand-in), so CMake runs it as it is instead of under the cross-compiling
# emulator. The tests find or make the Wine prefix themselves (WINEPREFIX, or
# wine in the cache root, $XDG_CACHE_HOME/ebooklist, by default
# ~/.cache/ebooklist) and keep one wineserver alive while they run.
set(ebooklist_windows_e2e ${CMAKE_CURRENT_LIST_DIR}/test_windows.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ebooklist_windows_e2e})
file(STRINGS ${ebooklist_windows_e2e} ebooklist_windows_classes REGEX "^class [A-Za-z0-9_]+Test\\(")
foreach(class_line ${ebooklist_windows_classes})
  string(REGEX REPLACE "^class ([A-Za-z0-9_]+)\\(.*" "\\1" class_name "${class_line}")
  add_test(NAME e2e.windows.${class_name}
           COMMAND /usr/bin/python3 ${ebooklist_windows_e2e} --binary $<TARGET_FILE:ebooklist>
                   ${class_name}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e.windows.${class_name} PROPERTIES TIMEOUT 300 LABELS "e2e;windows")
endforeach()
