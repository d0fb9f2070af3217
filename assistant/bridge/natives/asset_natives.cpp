// assets_prepare and drag_begin: drag-out files written from the user's assets, and the drag of files into the DAW.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerAssetNatives(Bridge&) {}

} // namespace oq
