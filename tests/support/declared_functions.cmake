# oq_declared_functions(<header> <out-var>): the names of the functions the
# engine's public header declares (OQ_API ... oq_name(...)), sorted. Fails
# unless there are the 35 exported functions.
function(oq_declared_functions header out)
  file(READ "${header}" text)
  string(REGEX MATCHALL "OQ_API [^;(]*[ *](oq_[a-z_]+)\\(" declarations "${text}")
  set(names)
  foreach(d IN LISTS declarations)
    string(REGEX REPLACE ".*[ *](oq_[a-z_]+)\\($" "\\1" name "${d}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  list(LENGTH names count)
  if(NOT count EQUAL 35)
    message(FATAL_ERROR "${header} declares ${count} functions, not 35: ${names}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
