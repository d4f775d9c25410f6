# Fails when the service executable imports a libusb function that libusbsim.so does not define: run
# under LD_PRELOAD, such a call would reach the real libusb and the real USB bus.
#   cmake -DSERVICE=<bin/quennet> -DSTANDIN=<lib/libusbsim.so> -DNM=<nm> -P CheckServiceImports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input SERVICE STANDIN NM)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "CheckServiceImports.cmake needs -D${input}=...")
  endif()
endforeach()
if(NOT EXISTS "${STANDIN}")
  message(FATAL_ERROR "${STANDIN} is missing: build the usbsim target")
endif()

execute_process(COMMAND "${NM}" -D --undefined-only "${SERVICE}"
                OUTPUT_VARIABLE imports RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${SERVICE}: ${errors}")
endif()
string(REGEX MATCHALL "libusb_[A-Za-z0-9_]+" imported "${imports}")
list(REMOVE_DUPLICATES imported)
if(NOT imported)
  message(FATAL_ERROR "${SERVICE} imports no libusb function: it must link the system libusb dynamically")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${STANDIN}"
                OUTPUT_VARIABLE exports RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${STANDIN}: ${errors}")
endif()
string(REGEX MATCHALL " T libusb_[A-Za-z0-9_]+" exported "${exports}")
string(REPLACE " T " "" exported "${exported}")

set(missing "")
foreach(function IN LISTS imported)
  if(NOT function IN_LIST exported)
    list(APPEND missing ${function})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " text)
  message(FATAL_ERROR "libusbsim.so lacks libusb functions the service calls: ${text}")
endif()
list(LENGTH imported count)
message(STATUS "libusbsim.so defines all ${count} libusb functions the service imports")
