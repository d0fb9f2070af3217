// state_save, state_load, settings_get, settings_set, cache_clear, cache_size, files_reveal, files_chooseDragOut,
// openExternal, ui_setScale and log.
//
// Not built yet: registers nothing, so the page's calls of these names are
// answered at once with no value.
#include "natives.h"

namespace oq {

void registerSettingsNatives(Bridge&) {}

} // namespace oq
