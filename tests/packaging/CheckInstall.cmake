# Installs BUILD_DIR into a prefix under WORK_DIR (with an absolute RULES_DIR, under WORK_DIR/destdir instead of
# the system), then checks what came out: the service, runnable from there, and the udev rule RULE, unchanged, giving
# the sensors' USB ids to the logged-in user; nothing else.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
get_filename_component(rule_name ${RULE} NAME)
set(service ${prefix}/bin/quennet)
if(IS_ABSOLUTE ${RULES_DIR})
  set(destdir ${WORK_DIR}/destdir) # put before an absolute path, which then stays off the system
  set(rule ${destdir}${RULES_DIR}/${rule_name})
  set(service ${destdir}${service})
else()
  set(destdir "")
  set(rule ${prefix}/${RULES_DIR}/${rule_name})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false ${WORK_DIR}/*)
list(SORT installed)
set(expected ${service} ${rule})
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${service} --version RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^v[0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "the installed service does not run: ${status} '${version}'")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${RULE} ${rule} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${rule} differs from ${RULE}")
endif()
file(STRINGS ${rule} rules REGEX "^[^#]")
foreach(part [[SUBSYSTEM=="usb"]] [[ATTR{idVendor}=="3156"]] [[ATTR{idProduct}=="0001"]] [[TAG+="uaccess"]])
  string(FIND "${rules}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${rule} has no ${part}: ${rules}")
  endif()
endforeach()
list(LENGTH rules count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${rule} should hold one rule: ${rules}")
endif()
# udev applies uaccess in 73-seat-late.rules: a rule that sorts after it comes too late.
if(NOT rule_name MATCHES "^[0-6][0-9]-|^7[0-2]-")
  message(FATAL_ERROR "${rule_name} sorts after 73-seat-late.rules")
endif()
