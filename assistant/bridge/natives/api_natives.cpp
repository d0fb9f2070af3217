// api_request: one call of the account service's API, its "retry" events and the parking of large answers.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerApiNatives(Bridge&) {}

} // namespace oq
