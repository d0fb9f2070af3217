// api_stream and api_streamClose: the account service's event streams, each read on a thread of its own.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerStreamNatives(Bridge&) {}

} // namespace oq
