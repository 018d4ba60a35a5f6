# Sanitizer flags for the native tree, chosen by QUORVANE_SANITIZE.
# "address": AddressSanitizer (leak checks on at run time) and
# UndefinedBehaviorSanitizer; no report is recoverable, so the first one ends
# the test program with a failure. "thread": ThreadSanitizer.
# The run-time options (halt_on_error, suppressions) are set by scripts/test
# through ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS.
if(QUORVANE_SANITIZE STREQUAL "")
  return()
elseif(QUORVANE_SANITIZE STREQUAL "ON" OR QUORVANE_SANITIZE STREQUAL "address")
  set(quorvane_sanitizers address,undefined)
elseif(QUORVANE_SANITIZE STREQUAL "thread")
  set(quorvane_sanitizers thread)
elseif(QUORVANE_SANITIZE STREQUAL "OFF")
  return()
else()
  message(FATAL_ERROR "QUORVANE_SANITIZE: unknown sanitizer '${QUORVANE_SANITIZE}' (address, thread or empty)")
endif()

# -O1 keeps the instrumented tests quick; Debug keeps assertions on.
add_compile_options(-fsanitize=${quorvane_sanitizers} -fno-sanitize-recover=all -O1
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${quorvane_sanitizers})
# GCC's flow analysis sees the sanitizers' checks as uses of uninitialised
# values (in libstdc++'s <regex> among others): noise only in these builds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
