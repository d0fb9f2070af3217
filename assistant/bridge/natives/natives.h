// The families of natives, one registration function each, one file each
// (natives/<family>_natives.cpp). Bridge::registerAll calls every function
// below once, in this order, at the bridge's construction; a family adds its
// names with Bridge::add (each name once) and keeps whatever else it needs
// in its own file. A name no family registers is answered at once with no
// value by the transport, and the page logs its call (the page starts with
// the registered names).
//
// What a native gets and owes (bridge.h): it runs on the message thread with
// its arguments (read them with arg(args, i), native_values.h) and a guarded
// reply to call exactly once, at once or later from any thread. Work whose
// length depends on files, decoding or the network goes to the job pool
// (Bridge::runInBackground / answerInBackground); results and events that
// start off the message thread go through Bridge::link().
#pragma once

namespace oq {

class Bridge;

void registerCaptureNatives(Bridge& bridge);  // host_getContext, app_info, capture_*, ara_follow
void registerFilesNatives(Bridge& bridge);    // files_pick, files_import, files_renderMidiTone, files_buildDataset,
                                              // files_upload, files_chooseDragOut, files_reveal
void registerAssetNatives(Bridge& bridge);    // assets_prepare, drag_begin
void registerPreviewNatives(Bridge& bridge);  // preview_play, preview_stop, preview_set
void registerAuthNatives(Bridge& bridge);     // auth_state, auth_signInBrowser, auth_cancel, auth_signOut
void registerApiNatives(Bridge& bridge);      // api_request, api_stream, api_streamClose
void registerSettingsNatives(Bridge& bridge); // settings_get, settings_set
void registerStateNatives(Bridge& bridge);    // state_save, state_load
void registerCacheNatives(Bridge& bridge);    // cache_size, cache_clear
void registerPageNatives(Bridge& bridge);     // openExternal, ui_setScale, log
void registerSlotNatives(Bridge& bridge);     // slots_list, slots_load
void registerPackageNatives(Bridge& bridge);  // plugins_local

} // namespace oq
