# Runs kavori-make-resources into a fresh folder and fails unless every picture the repository keeps
# (the resource tree, the bundled stickers, the gallery's camera picture, the camera targets) is byte for byte what it
# makes: a drawing changed without scripts/make-resources leaves a stale committed picture.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${TOOL} ${WORK}/resources --pictures ${WORK}/pictures --camera-pictures ${WORK}/camera
                        --targets ${WORK}/targets
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "kavori-make-resources failed (${made})")
endif()
set(stale "")
foreach(pair "resources;${SOURCE}/examples/resources" "pictures;${SOURCE}/scenes/pictures"
             "camera;${SOURCE}/examples/screens" "targets;${SOURCE}/examples/targets")
  list(GET pair 0 made_dir)
  list(GET pair 1 kept_dir)
  file(GLOB_RECURSE files RELATIVE ${WORK}/${made_dir} ${WORK}/${made_dir}/*)
  foreach(f IN LISTS files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${made_dir}/${f} ${kept_dir}/${f}
                    RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
      list(APPEND stale ${kept_dir}/${f})
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(stale)
  message(FATAL_ERROR "not what kavori-make-resources makes (run scripts/make-resources): ${stale}")
endif()
