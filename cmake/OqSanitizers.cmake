if(OQ_SANITIZE)
  set(_oq_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_oq_san})
  add_link_options(${_oq_san})
endif()

# ThreadSanitizer for the engine's concurrency tests (scripts/test.sh builds
# only those targets with it). Not combinable with OQ_SANITIZE.
option(OQ_TSAN "Build with ThreadSanitizer" OFF)
if(OQ_TSAN)
  if(OQ_SANITIZE)
    message(FATAL_ERROR "OQ_TSAN and OQ_SANITIZE cannot be combined")
  endif()
  set(_oq_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_oq_tsan})
  add_link_options(${_oq_tsan})
endif()
