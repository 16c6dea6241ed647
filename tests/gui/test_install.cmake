# Installs the build tree BUILD_DIR into a fresh PREFIX and finds the manager
# and its pass-through helper there as executables in bin/.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()
foreach(name hvraidmgr hvraid-passthrough)
  set(program "${PREFIX}/bin/${name}")
  execute_process(COMMAND test -f "${program}" -a -x "${program}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "no executable ${program} after the install")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
