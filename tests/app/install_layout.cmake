# Installs the build tree into a fresh prefix and checks that the installed korvo finds its
# libraries and the plug-ins of <prefix>/lib/korvo/plugins with no plug-in path set.
# Run with -DBINARY_DIR=... -DPREFIX=... -DPLUGIN_SUBDIR=...
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}\n${err}")
endif()
foreach(file bin/korvo ${PLUGIN_SUBDIR}/libEvaluationPerspective.so)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
  endif()
endforeach()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=KORVO_PLUGIN_PATH QT_QPA_PLATFORM=offscreen
            ${PREFIX}/bin/korvo --list-plugins
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed korvo --list-plugins failed (${status}):\n${out}\n${err}")
endif()
foreach(line "Perspective +Evaluation" "Perspective +Viewer" "View +NodeLinkDiagram")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "installed korvo does not list ${line}:\n${out}\n${err}")
  endif()
endforeach()
if(err MATCHES "cannot load")
  message(FATAL_ERROR "installed korvo could not load a plug-in:\n${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
