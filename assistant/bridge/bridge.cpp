#include "bridge.h"

#include "job_pool.h"
#include "natives/natives.h"
#include "orquilo_editor.h"
#include "orquilo_processor.h"
#include "parked_bodies.h"

#include "files/partial_files.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "files/settings.h"

#include "net/auth_manager.h"
#include "webview/launcher.h"

#include <juce_events/juce_events.h>

#include <stdexcept>

namespace oq {

namespace {

BridgeServices withDefaults(BridgeServices s) {
    if (!s.post) s.post = [](std::function<void()> fn) { juce::MessageManager::callAsync(std::move(fn)); };
    if (!s.isMessageThread) s.isMessageThread = [] { return juce::MessageManager::existsAndIsCurrentThread(); };
    if (!s.openInBrowser) s.openInBrowser = [](const juce::String& url) { return oq::webview::openWebAddress(url); };
    if (!s.dragFiles)
        s.dragFiles = [](const juce::StringArray& files, juce::Component& source, std::function<void()> ended) {
            return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, &source, std::move(ended));
        };
    return s;
}

} // namespace

void BridgeLink::post(std::function<void(Bridge&)> fn) const {
    if (!post_ || alive_ == nullptr) return;
    post_([bridge = bridge_, alive = alive_, fn = std::move(fn)] {
        if (alive->load()) fn(*bridge);
    });
}

void BridgeLink::emit(const juce::Identifier& event, juce::var payload) const {
    post([event, payload = std::move(payload)](Bridge& bridge) { bridge.emit(event, payload); });
}

std::function<bool(const juce::String&)> Bridge::browserOpener() const {
    return [limit = launches_, open = services_.openInBrowser](const juce::String& address) {
        return limit->take() && open(address);
    };
}

bool BridgeLink::alive() const {
    return alive_ != nullptr && alive_->load();
}

Bridge::Bridge(OrquiloProcessor& owner, BridgeServices services)
    : processor(owner), services_(withDefaults(std::move(services))),
      auth_(services_.auth != nullptr ? *services_.auth : oq::net::AuthManager::get()),
      bodies_(services_.bodies != nullptr ? *services_.bodies : ParkedBodies::shared()),
      prepared_(services_.prepared != nullptr ? *services_.prepared : PreparedFiles::get()),
      launches_(std::make_shared<oq::webview::LaunchLimit>(services_.editor.nowMs)) {
    registerAll();
    // Partial drag-out files a killed process left behind go at the start
    // (the folder is found here, the listing runs as a job).
    runInBackground([folder = paths::dragOutFor(processor.settings().getString("dragOutFolder", {}))] {
        removeStalePartialFiles(folder);
    });
    auth_.addClient();
    // The manager calls its listeners on the message thread.
    authListenerId_ = auth_.addListener([this, alive = alive_](juce::var state) {
        if (alive->load()) emit("auth", state);
    });
}

Bridge::~Bridge() {
    alive_->store(false);
    auth_.removeListener(authListenerId_);
    // Each stream's destruction ends its reader thread, before the sign-in
    // manager (whose token the readers may be using) can shut down.
    streams.clear();
    auth_.removeClient();
}

void Bridge::registerAll() {
    registerCaptureNatives(*this);
    registerFilesNatives(*this);
    registerAssetNatives(*this);
    registerPreviewNatives(*this);
    registerAuthNatives(*this);
    registerApiNatives(*this);
    registerSettingsNatives(*this);
    registerStateNatives(*this);
    registerCacheNatives(*this);
    registerPageNatives(*this);
    registerSlotNatives(*this);
    registerPackageNatives(*this);
}

void Bridge::add(const juce::String& name, Native native) {
    if (!natives_.try_emplace(name.toStdString(), std::move(native)).second)
        throw std::logic_error("the native \"" + name.toStdString() + "\" is registered twice");
}

oq::webview::Options Bridge::addTo(oq::webview::Options options) {
    for (const auto& [name, native] : natives_) {
        options = options.withNativeFunction(
            juce::Identifier(name.c_str()),
            [this, alive = alive_, native, name = name](const Args& args, oq::webview::NativeFunctionCompletion done) {
                // A window never outlives its bridge; should one call in
                // late all the same, the call is dropped like its answer.
                if (!alive->load()) return;
                notePageCall(name);
                native(args, guard(std::move(done)));
            });
    }
    return options;
}

juce::StringArray Bridge::nativeNames() const {
    juce::StringArray names;
    for (const auto& entry : natives_) names.add(juce::String::fromUTF8(entry.first.c_str()));
    return names;
}

void Bridge::notePageCall(const std::string& name) {
    if (pageCalled_ || page_ == nullptr) return;
    pageCalled_ = true;
    // One line on the DAW's error output per window: when a user reports a
    // blank window, it tells a page that never ran (WebKit or the transport)
    // from one that ran and then stopped.
    juce::Logger::writeToLog("Orquilo: page started (" + juce::String::fromUTF8(name.c_str()) + ")");
}

void Bridge::attach(oq::webview::EventSink& page, std::function<void(float)> scaleCallback) {
    generation_.fetch_add(1);
    page_ = &page;
    pageCalled_ = false;
    scaleCallback_ = std::move(scaleCallback);
}

void Bridge::detach() {
    generation_.fetch_add(1);
    page_ = nullptr;
    scaleCallback_ = nullptr;
    chooser.reset();
    for (auto& entry : streams) entry.second->cancel();
    streams.clear();
}

juce::Component* Bridge::pageView() const {
    // The window attaches its page face, which is the view it shows.
    return dynamic_cast<juce::Component*>(page_);
}

void Bridge::scaleWindow(float s) {
    if (scaleCallback_) scaleCallback_(s);
}

Bridge::Reply Bridge::guard(Reply reply) {
    const int generation = generation_.load();
    // Runs on the message thread: the bridge is looked at only once the
    // alive flag says it still exists.
    auto deliver = [this, generation, alive = alive_, reply = std::move(reply)](const juce::var& answer) {
        if (!alive->load() || page_ == nullptr || generation_.load() != generation) return;
        reply(answer);
    };
    return [deliver = std::move(deliver), post = services_.post,
            isMessageThread = services_.isMessageThread](juce::var answer) {
        if (isMessageThread())
            deliver(answer);
        else
            post([deliver, answer = std::move(answer)] { deliver(answer); });
    };
}

void Bridge::runInBackground(std::function<void()> job) {
    JobPool::shared().add(std::move(job));
}

void Bridge::answerInBackground(Reply reply, std::function<juce::var()> work) {
    runInBackground([reply = std::move(reply), work = std::move(work)] { reply(work()); });
}

void Bridge::emit(const juce::Identifier& event, const juce::var& payload) {
    if (page_ != nullptr) page_->emitEventIfBrowserIsVisible(event, payload);
}

BridgeLink Bridge::link() {
    BridgeLink l;
    l.bridge_ = this;
    l.alive_ = alive_;
    l.post_ = services_.post;
    return l;
}

void Bridge::post(std::function<void()> fn) const {
    services_.post(std::move(fn));
}

juce::AudioProcessorEditor* Bridge::createEditor() {
    return new OrquiloEditor(processor, *this, services_.editor);
}

} // namespace oq
