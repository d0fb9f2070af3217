# Writes a C++ source defining `<NAMESPACE>::<SYMBOL>` as the exact bytes of
# INPUT (plus a terminating NUL that <SYMBOL>Size does not count), so that the
# compiled-in copy can never drift from the file.
#   cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=oq -DSYMBOL=kNodesJson -P OqEmbedFile.cmake
foreach(var INPUT OUTPUT NAMESPACE SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OqEmbedFile: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes per line keeps the generated file readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time. Do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Size;

const char ${SYMBOL}[] = {
    ${bytes}0x00
};
const std::size_t ${SYMBOL}Size = ${size};

} // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
