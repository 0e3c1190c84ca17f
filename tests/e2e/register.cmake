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
