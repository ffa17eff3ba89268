# Compiler options for the project's own targets only: code built from
# elsewhere (GoogleTest from its sources) keeps its own flags.
option(INSERTQUOTE_WERROR "Treat compiler warnings as errors" OFF)
set(INSERTQUOTE_SANITIZERS "" CACHE STRING
  "Sanitizers to build with, a list such as address;undefined")

add_library(insertquote_warnings INTERFACE)
target_compile_options(insertquote_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wold-style-cast -Wnon-virtual-dtor -Wextra-semi -Wnull-dereference -Wcast-align
  $<$<BOOL:${INSERTQUOTE_WERROR}>:-Werror>)

add_library(insertquote_sanitizers INTERFACE)
if(INSERTQUOTE_SANITIZERS)
  list(JOIN INSERTQUOTE_SANITIZERS "," sanitizer_list)
  # Stop at the first report, with whole stack traces.
  target_compile_options(insertquote_sanitizers INTERFACE
    -fsanitize=${sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(insertquote_sanitizers INTERFACE -fsanitize=${sanitizer_list})
endif()

add_library(insertquote_hardening INTERFACE)
if(NOT WIN32)
  # The usual hardening of a system program: checked string and memory
  # functions where the optimiser can see the sizes, read-only relocations.
  target_compile_definitions(insertquote_hardening INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(insertquote_hardening INTERFACE -Wl,-z,relro,-z,now)
endif()

add_library(insertquote_runtime INTERFACE)
if(WIN32)
  # Only Windows' own DLLs are needed: the C++ runtime is linked in, into
  # the program and every test program that wine runs.
  target_link_options(insertquote_runtime INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Gives one of our targets the warning set, the sanitizers, the hardening
# and the runtime it links.
function(insertquote_build_options target)
  target_link_libraries(${target} PRIVATE
    insertquote_warnings insertquote_sanitizers insertquote_hardening insertquote_runtime)
endfunction()
