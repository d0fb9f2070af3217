# Strict warnings for the project's own targets; third-party code never sees them.
# Warnings stop the build only with OQ_WERROR (scripts/test.sh and CI turn it
# on): a user's or a packager's build with another compiler or optimisation
# level must not fail on a warning nobody here has seen.
option(OQ_WERROR "Treat the project's warnings as errors" OFF)

add_library(oq_warnings INTERFACE)
target_compile_options(oq_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wmisleading-indentation -Wduplicated-cond -Wlogical-op)
if(OQ_WERROR)
  target_compile_options(oq_warnings INTERFACE -Werror)
endif()

# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string code
# (operator+ and insert inlined into the caller, a known GCC 12 false positive), in code that
# has no overlapping copy at all. It is off for GCC 12 so that a Release build
# stays clean; other compilers keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(oq_warnings INTERFACE -Wno-restrict)
endif()

# The engine renders the same bits in every build: no contraction of a
# multiply and an add, no fast-math, no host-specific instruction sets.
add_library(oq_deterministic_fp INTERFACE)
target_compile_options(oq_deterministic_fp INTERFACE -ffp-contract=off -fno-fast-math)
