# ebooklist_add_e2e_classes(<test file> <name prefix> <timeout> <labels>...)
#
# Registers every test class of a test_*.py file, each class a CTest test of
# its own named <prefix>.<class>, so that they run side by side and a new
# class needs no change here. Each runs the built ebooklist (--binary) with
# SYSTEM_PYTHON (found in the top CMakeLists.txt).

function(ebooklist_add_e2e_classes test_file prefix timeout)
  # A class added to the file means configuring again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test_file})
  get_filename_component(test_dir ${test_file} DIRECTORY)
  file(STRINGS ${test_file} class_lines REGEX "^class [A-Za-z0-9_]+Test\\(")
  foreach(class_line ${class_lines})
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+)\\(.*" "\\1" class_name "${class_line}")
    set(name ${prefix}.${class_name})
    add_test(NAME ${name}
             COMMAND ${SYSTEM_PYTHON} ${test_file} --binary $<TARGET_FILE:ebooklist> ${class_name}
             WORKING_DIRECTORY ${test_dir})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "${ARGN}")
    if(EBOOKLIST_SANITIZE)
      # Memory figures of a sanitized program are not the program's own.
      set_tests_properties(${name} PROPERTIES ENVIRONMENT EBOOKLIST_SANITIZED=1)
    endif()
  endforeach()
endfunction()

# ebooklist_installer_hosts_why(<variable>)
#
# Sets <variable> to why installer-hosts.sh cannot run here (it needs root,
# and unshare must make a mount namespace), or to nothing where it can.
function(ebooklist_installer_hosts_why variable)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(why "")
  if(NOT uid STREQUAL "0")
    set(why "not root, and unshare -m needs root")
  else()
    execute_process(COMMAND unshare -m true RESULT_VARIABLE failed ERROR_VARIABLE message
                    OUTPUT_QUIET ERROR_STRIP_TRAILING_WHITESPACE)
    if(failed)
      string(REGEX REPLACE "[\r\n;].*" "" message "${message}")
      set(why "unshare -m cannot make a mount namespace here: ${message}")
    endif()
  endif()
  set(${variable} "${why}" PARENT_SCOPE)
endfunction()

# ebooklist_add_e2e_installer_hosts(<test file> <name prefix> <timeout>
#                                   CLASSES <class>... LABELS <label>...
#                                   [RESOURCE_LOCK <name>])
#
# Registers the CLASSES of a test_*.py file once more, each as
# <prefix>.<class>, run under the /etc/hosts of Debian's installer, which
# names localhost as ::1 too (installer-hosts.sh): for the tables that reach
# their servers by the name localhost or that name it in what they expect.
# Where unshare cannot make a mount namespace (not root), each is registered
# disabled, its name saying why, and the other tests run. RESOURCE_LOCK keeps
# them from running beside the other tests that hold the same lock.
function(ebooklist_add_e2e_installer_hosts test_file prefix timeout)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "RESOURCE_LOCK" "CLASSES;LABELS")
  get_filename_component(test_dir ${test_file} DIRECTORY)
  ebooklist_installer_hosts_why(why)
  foreach(class_name ${arg_CLASSES})
    set(name ${prefix}.${class_name})
    if(why)
      set(name "${name} (not run: ${why})")
    endif()
    add_test(NAME ${name}
             COMMAND ${test_dir}/installer-hosts.sh ${SYSTEM_PYTHON} ${test_file}
                     --binary $<TARGET_FILE:ebooklist> ${class_name}
             WORKING_DIRECTORY ${test_dir})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "${arg_LABELS}"
                         SKIP_RETURN_CODE 77)
    if(why)
      set_tests_properties(${name} PROPERTIES DISABLED TRUE)
    endif()
    if(arg_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    endif()
    if(EBOOKLIST_SANITIZE)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT EBOOKLIST_SANITIZED=1)
    endif()
  endforeach()
endfunction()
