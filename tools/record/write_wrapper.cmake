# cmake -DPYTHON=... -DSCRIPT=... -DWRAPPER=... -P write_wrapper.cmake
# The wrapper quotes both paths in single quotes.
if(PYTHON MATCHES "'" OR SCRIPT MATCHES "'")
  message(FATAL_ERROR "a path with a single quote cannot go into ${WRAPPER}: ${PYTHON} ${SCRIPT}")
endif()
get_filename_component(name ${WRAPPER} NAME)
get_filename_component(dir ${WRAPPER} DIRECTORY)
set(staged ${CMAKE_CURRENT_BINARY_DIR}/wrapper-staging/${name})
file(WRITE ${staged} "#!/bin/sh\nexec '${PYTHON}' -B '${SCRIPT}' \"$@\"\n")
file(COPY ${staged} DESTINATION ${dir}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
