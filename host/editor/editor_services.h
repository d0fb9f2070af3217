// What a host editor uses beyond its processor and host: the sign-in
// manager, the sync service, the audio index, the face, the desktop opener
// and the package chooser. The plug-in takes the process's own; tests hand
// in their own sign-in manager, sync service, a recording face and openers
// that record what they were asked, so an editor runs without a browser, a
// keyring or a file dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <juce_core/juce_core.h>

#include "host/editor/host_face.h"
#include "net/api_call.h"
#include "net/download.h"

namespace oq::net {
class AuthManager;
}

namespace oqhost {

class SyncService;
class AudioIndex;

struct EditorServices {
    oq::net::AuthManager* auth = nullptr;
    SyncService* sync = nullptr;
    std::function<AudioIndex*()> audioIndex;
    // Null face: the native interface.
    FaceFactory makeFace;
    // Open an https address / show a folder (see launcher.h). The editor
    // opens addresses at most once a second (webview/launch_limit.h).
    std::function<bool(const juce::String& address)> openInBrowser;
    std::function<bool(const juce::File& folder)> revealFolder;
    // Shows the package chooser starting in `start` and calls `chosen` with
    // the chosen file, or never when cancelled. Empty: the editor's own
    // native chooser.
    std::function<void(const juce::File& start, std::function<void(const juce::File&)> chosen)> choosePackage;
    // Runs a job on the message thread later (worker results, sign-in
    // answers). Empty: juce::MessageManager::callAsync.
    std::function<void(std::function<void()>)> post;
    // The audio downloads' address request and download settings; empty:
    // the account service through the sign-in manager.
    std::function<oq::net::Response(const oq::net::ApiCall&, std::atomic<bool>* cancel)> mintAudioUrl;
    oq::net::DownloadOptions audioDownload;
    // Milliseconds, for the launch limit. Empty: a monotonic clock.
    std::function<std::int64_t()> nowMs;

    // The process's services: its sign-in manager, sync service and audio
    // index, a FaceView when the platform can show one, and the launcher.
    static EditorServices forPlugin();
};

} // namespace oqhost
