# Run by cpack after it has made the Windows zip: makes the zip again from
# the same staged files so that its bytes depend on nothing but them.
# CPack's own zip records the user and group that own the staged files (in
# each entry's Unix extra field), and the order in which the directory
# lists them. Made again with Info-ZIP's zip: no extra fields (-X), no
# directory entries (-D), names in byte order, every time the source's
# time (SOURCE_DATE_EPOCH, set by CPackReproducible.cmake), as UTC.
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${staged}")
  message(FATAL_ERROR "no staged files in '${staged}'")
endif()
find_program(ZIP zip)
find_program(TOUCH touch)
if(NOT ZIP OR NOT TOUCH)
  message(FATAL_ERROR "making the zip needs zip and touch (packages zip, coreutils)")
endif()
file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
list(SORT names)
set(name_list "")
foreach(name IN LISTS names)
  execute_process(COMMAND ${TOUCH} -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${staged}/${name}"
                  COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND name_list "${name}\n")
endforeach()
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/zip-names.txt" "${name_list}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    file(REMOVE "${package}")
    execute_process(COMMAND ${ZIP} -q -X -D -9 -@ "${package}"
      WORKING_DIRECTORY "${staged}"
      INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/zip-names.txt"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
