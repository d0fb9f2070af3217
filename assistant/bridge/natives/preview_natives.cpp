// preview_play, preview_stop and preview_set: previews in time with the host.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerPreviewNatives(Bridge&) {}

} // namespace oq
