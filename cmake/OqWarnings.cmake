# Strict warnings for the project's own targets; third-party code never sees them.
add_library(oq_warnings INTERFACE)
target_compile_options(oq_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wmisleading-indentation -Wduplicated-cond -Wlogical-op)

# The engine renders the same bits in every build: no contraction of a
# multiply and an add, no fast-math, no host-specific instruction sets.
add_library(oq_deterministic_fp INTERFACE)
target_compile_options(oq_deterministic_fp INTERFACE -ffp-contract=off -fno-fast-math)
