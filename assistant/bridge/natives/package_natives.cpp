// plugins_local: the packages in the user's library.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerPackageNatives(Bridge&) {}

} // namespace oq
