# Release files that anyone can rebuild bit for bit from the same source.
#
# Every time a build embeds (file times in the packages, the Windows
# programs' link time stamp) is one moment, INSERTQUOTE_SOURCE_DATE_EPOCH,
# in seconds since 1970-01-01 00:00 UTC, taken when configuring from the
# first of:
# - the environment's SOURCE_DATE_EPOCH, unless empty (a decimal integer,
#   else configure stops);
# - the time of the commit checked out, when the source is a git checkout
#   of its own;
# - the date of the newest entry of packaging/changelog (a source tarball
#   without .git).
# And what the compiler writes names no directory of this machine: the
# source and build trees are "." in file names and debug information.

function(insertquote_source_date_epoch out)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a decimal number of seconds, "
                          "not '$ENV{SOURCE_DATE_EPOCH}'")
    endif()
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${out}_FROM "the environment's SOURCE_DATE_EPOCH" PARENT_SCOPE)
    return()
  endif()

  # A git checkout of this source itself, not a tarball unpacked inside
  # some other repository.
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    if(status EQUAL 0 AND top)
      file(REAL_PATH "${top}" top)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(${out} "${commit_time}" PARENT_SCOPE)
        set(${out}_FROM "the commit's time" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()

  # The trailer line of the newest changelog entry:
  #  -- NAME <ADDRESS>  Sat, 12 Dec 2026 12:00:00 +0000
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailers REGEX "^ -- .*>  ")
  list(GET trailers 0 trailer)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s
    OUTPUT_VARIABLE changelog_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT changelog_time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the date of packaging/changelog's newest entry "
                        "('${date}'); set SOURCE_DATE_EPOCH")
  endif()
  set(${out} "${changelog_time}" PARENT_SCOPE)
  set(${out}_FROM "the date of packaging/changelog's newest entry" PARENT_SCOPE)
endfunction()

insertquote_source_date_epoch(INSERTQUOTE_SOURCE_DATE_EPOCH)
message(STATUS "insertquote: embedded times are ${INSERTQUOTE_SOURCE_DATE_EPOCH} "
               "(${INSERTQUOTE_SOURCE_DATE_EPOCH_FROM})")

# No absolute path of this machine in objects, debug information or
# __FILE__: the build tree is tried first, since it may lie inside the
# source tree (the compiler takes the last matching option).
add_compile_options(
  "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")

# Links TARGET with SOURCE_DATE_EPOCH in its environment: the MinGW linker
# then writes that time, not the current one, into the program's header.
function(insertquote_link_with_source_date target)
  set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${INSERTQUOTE_SOURCE_DATE_EPOCH})
endfunction()
