// slots_list and slots_load: the instrument and effect instances on this computer, and load requests to them.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerSlotNatives(Bridge&) {}

} // namespace oq
