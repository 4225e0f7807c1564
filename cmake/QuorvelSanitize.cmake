# Sanitizer builds: QUORVEL_SANITIZE names the sanitizers every target of
# this build is compiled and linked with ("address,undefined" or "thread";
# empty for a normal build). `make sanitize` and `make sanitize-thread` set
# it in build folders of their own.
set(QUORVEL_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")

if(QUORVEL_SANITIZE)
  # Any undefined behaviour ends the process, so a report fails its test
  # instead of scrolling past in the output. -O1 (after the build type's
  # level, so it wins) keeps stacks whole and the build of everything
  # affordable.
  add_compile_options(-O1 -fsanitize=${QUORVEL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The instrumentation hides from GCC 12's flow analysis that libstdc++'s
  # std::regex always sets its std::function members, and every user of
  # std::regex would warn; the normal build keeps the warning.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=${QUORVEL_SANITIZE})
endif()

# Every executable of a sanitizer build keeps the shared objects it loads
# (see scripts/sanitize/keep_modules.c).
function(quorvel_sanitized_executable target)
  if(QUORVEL_SANITIZE)
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/scripts/sanitize/keep_modules.c")
    target_link_options(${target} PRIVATE LINKER:--export-dynamic-symbol=dlclose)
  endif()
endfunction()
