# Sanitizer builds, for a tree of their own beside the Release one:
#   -DMOKAR_SANITIZE=address,undefined   ASan and UBSan
#   -DMOKAR_SANITIZE=thread              TSan
# Every finding ends the program (no recovery), so a test that meets one fails.
if(MOKAR_SANITIZE)
  if(NOT MOKAR_SANITIZE MATCHES "^(address|undefined|address,undefined|thread)$")
    message(FATAL_ERROR "MOKAR_SANITIZE must be address,undefined, address, undefined or thread, "
                        "not '${MOKAR_SANITIZE}'")
  endif()
  set(sanitizers ${MOKAR_SANITIZE})
  if(MOKAR_SANITIZE MATCHES "undefined")
    # Out-of-range float-to-integer conversions too, which GCC leaves out of "undefined".
    string(APPEND sanitizers ",float-cast-overflow")
  endif()
  set(sanitize_flags -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation makes GCC report uninitialised reads on paths that cannot run.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
