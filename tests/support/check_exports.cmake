# Fails unless the shared library LIBRARY defines exactly the functions that
# the public header HEADER declares (OQ_API ... oq_name(...)) in its dynamic
# symbol table, and nothing else; the header declares 35.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)

include(${CMAKE_CURRENT_LIST_DIR}/declared_functions.cmake)
oq_declared_functions("${HEADER}" declared)

if(NOT exported STREQUAL declared)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "exports differ from the header\n  not declared: ${extra}\n  not exported: ${missing}")
endif()
message(STATUS "${LIBRARY}: exactly the 35 declared functions are exported")
