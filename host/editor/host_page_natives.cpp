// The host page's side of the editor: the face with its natives, and the
// 30 Hz push of what changed since the page last heard.
#include "host/editor/host_editor.h"

#include "host/editor/host_page_resources.h"
#include "host/library/daw_file.h"
#include "host/library/package_path.h"
#include "host/library/sync_service.h"
#include "net/auth_manager.h"

namespace oqhost {

namespace {

juce::String oneLine(const juce::var& value) {
    return juce::JSON::toString(value, true);
}

// A layout report longer than this (a page gone wrong) is not logged.
constexpr int kLayoutLogLimit = 4096;

} // namespace

void HostEditor::createFace() {
    if (!services.makeFace) return;
    oq::webview::Options options = oq::webview::Options()
                                       .withNativeIntegrationEnabled()
                                       .withResourceProvider(hostPageResource)
                                       .withContentSecurityPolicy(kHostPagePolicy);
    for (auto& [name, function] : makeNatives()) options = options.withNativeFunction(name, std::move(function));
    // The page tells where its controls stand each time its layout settles
    // differently (size, scale, controls out of sight or under the keys);
    // the log keeps it, for the window checks and for a user's report.
    options = options.withEventListener("oqLayout", [name = processor.getName()](const juce::var& report) {
        if (!report.isObject()) return;
        const juce::String text = oneLine(report);
        if (text.length() <= kLayoutLogLimit) juce::Logger::writeToLog(name + ": host page layout " + text);
    });
    face = services.makeFace(options);
    if (face == nullptr) return;
    face->onFailure = [this](const juce::String& reason) { faceFailed(reason); };
    // The page's links share the window's launch limit with the sign-in page.
    face->openInBrowser = [this](const juce::String& url) { return openInBrowser(url); };
    addChildComponent(*face);
    face->goToResourceRoot();
}

void HostEditor::faceFailed(const juce::String& reason) {
    juce::Logger::writeToLog(processor.getName() + ": showing the native window (" + reason + ")");
    face.reset();
    pageReady = false;
    // The face had hidden the native controls; the panel and the grid come
    // back as the page left the view (package or library).
    for (juce::Component* c :
         {static_cast<juce::Component*>(&titleLabel), static_cast<juce::Component*>(&statusLabel),
          static_cast<juce::Component*>(&loadButton), static_cast<juce::Component*>(&libraryButton)})
        c->setVisible(true);
    rebuild();
    setBrowsing(browsing);
    resized();
    repaint();
}

void HostEditor::emit(const juce::Identifier& event, const juce::var& payload) {
    if (face != nullptr) face->emitEventIfBrowserIsVisible(event, payload);
}

std::vector<std::pair<juce::Identifier, oq::webview::NativeFunction>> HostEditor::makeNatives() {
    using Args = juce::Array<juce::var>;
    using Done = oq::webview::NativeFunctionCompletion;
    using Safe = juce::Component::SafePointer<HostEditor>;
    const Safe safe(this);
    // Every native answers exactly once; one whose editor is gone, or that
    // is short of arguments, answers with no value.
    auto native = [safe](int needed, std::function<juce::var(HostEditor&, const Args&)> body) {
        return [safe, needed, body = std::move(body)](const Args& args, Done done) {
            HostEditor* editor = safe.getComponent();
            if (editor == nullptr || args.size() < needed) return done({});
            done(body(*editor, args));
        };
    };

    std::vector<std::pair<juce::Identifier, oq::webview::NativeFunction>> n;
    n.emplace_back("oqInit", native(0, [](HostEditor& e, const Args&) { return e.initState(); }));
    n.emplace_back("oqSet", native(3, [](HostEditor& e, const Args& a) {
                       e.host.setValueFromPage(a[0].toString(), a[1], a[2].toString());
                       return juce::var();
                   }));
    n.emplace_back("oqBypass", native(1, [](HostEditor& e, const Args& a) {
                       e.setBypassFromPage(static_cast<bool>(a[0]));
                       return juce::var();
                   }));
    n.emplace_back("oqPreset", native(1, [](HostEditor& e, const Args& a) {
                       e.host.selectPresetById(a[0].toString());
                       return juce::var();
                   }));
    n.emplace_back("oqView", native(1, [](HostEditor& e, const Args& a) {
                       e.setView(a[0].toString());
                       return juce::var();
                   }));
    n.emplace_back("oqLibrary", [safe](const Args&, Done done) {
        HostEditor* editor = safe.getComponent();
        done(editor != nullptr ? editor->libraryRows() : juce::var(juce::Array<juce::var>()));
    });
    n.emplace_back("oqLoadFile",
                   native(1, [](HostEditor& e, const Args& a) { return juce::var(e.loadFromPage(a[0].toString())); }));
    n.emplace_back("oqPickFile", [safe](const Args&, Done done) {
        // Answered first: the page never waits on a dialog.
        done({});
        if (HostEditor* editor = safe.getComponent()) editor->pickPackage();
    });
    // Needs no editor: showing the folder works for a page whose window is
    // closing, too.
    n.emplace_back("oqOpenFolder", [reveal = services.revealFolder](const Args&, Done done) {
        const juce::File folder = pluginsFolder();
        folder.createDirectory();
        if (reveal) reveal(folder);
        done({});
    });
    n.emplace_back("oqAccountAction", native(0, [](HostEditor& e, const Args&) {
                       e.onAccountClicked();
                       return juce::var();
                   }));
    // The audio rows are the editor's, shared with the native list: a search
    // from the page replaces what the list shows.
    n.emplace_back("oqAudioSearch", [safe](const Args& a, Done done) {
        HostEditor* editor = safe.getComponent();
        if (editor == nullptr) return done({});
        AudioList* list = editor->audio();
        if (list == nullptr) return done(juce::var(juce::Array<juce::var>()));
        done(list->search(a.isEmpty() ? juce::String() : a[0].toString()));
    });
    n.emplace_back("oqAudioClick", native(1, [](HostEditor& e, const Args& a) {
                       if (AudioList* list = e.audio()) list->clickId(a[0].toString());
                       return juce::var();
                   }));
    n.emplace_back("oqAudioStop", native(0, [](HostEditor& e, const Args&) {
                       e.host.audition.stop();
                       return juce::var();
                   }));
    n.emplace_back("oqAudioDrag", [safe](const Args& a, Done done) {
        // Answered first: the page never waits on a drag or a conversion.
        done({});
        HostEditor* editor = safe.getComponent();
        AudioList* list = editor != nullptr && !a.isEmpty() ? editor->audio() : nullptr;
        if (list == nullptr) return;
        const juce::String id = a[0].toString();
#if JUCE_LINUX
        // The web view is a child window the framework does not see, so no
        // drag of its own can start from it: the WAV is prepared here, and
        // the page drags the row's file once the row names it.
        list->prepareDrag(id);
#else
        if (const int row = list->localRowWithId(id); row >= 0) {
            const juce::File file = dawFileFor(list->items()[static_cast<std::size_t>(row)].localFile);
            juce::DragAndDropContainer::performExternalDragDropOfFiles({file.getFullPathName()}, false, editor);
        }
#endif
    });
    n.emplace_back("oqNoteOn", native(2, [](HostEditor& e, const Args& a) {
                       if (e.keyboardState != nullptr)
                           e.keyboardState->noteOn(1, std::clamp(static_cast<int>(a[0]), 0, 127),
                                                   static_cast<float>(std::clamp(static_cast<int>(a[1]), 1, 127)) /
                                                       127.0f);
                       return juce::var();
                   }));
    n.emplace_back("oqNoteOff", native(1, [](HostEditor& e, const Args& a) {
                       if (e.keyboardState != nullptr)
                           e.keyboardState->noteOff(1, std::clamp(static_cast<int>(a[0]), 0, 127), 0.0f);
                       return juce::var();
                   }));
    return n;
}

juce::var HostEditor::initState() {
    const Host::PagePlugin plugin = host.pagePlugin();
    const juce::var values = host.faceplateValues();
    const juce::String preset = host.currentPresetId();

    sentBypass = host.bypassed();
    // One line on the DAW's error output when a window's page first starts:
    // when a user reports a blank window, it tells a page that never ran
    // (WebKit or the bridge) from one that ran and then stopped.
    if (!pageReady) juce::Logger::writeToLog(processor.getName() + ": host page started");
    pageReady = true;
    sentValuesJson = oneLine(values);
    sentPresetId = preset;
    sentPluginKey = plugin.key;

    auto* state = new juce::DynamicObject();
    state->setProperty("plugin", plugin.info);
    state->setProperty("values", values);
    state->setProperty("preset", preset);
    state->setProperty("bypassed", sentBypass);
    state->setProperty("product", processor.getName());
    state->setProperty("instrument", host.isInstrument);
    state->setProperty("account", accountVar());
    return juce::var(state);
}

void HostEditor::setBypassFromPage(bool on) {
    if (auto* bypass = host.bypassParam; bypass != nullptr && host.bypassed() != on) {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost(on ? 1.0f : 0.0f);
        bypass->endChangeGesture();
    }
    sentBypass = host.bypassed();
}

void HostEditor::setView(const juce::String& name) {
    browsing = name == "library";
    if (browsing) {
        if (services.auth->currentState() == oq::net::AuthManager::State::SignedIn) services.sync->start(60000);
    } else {
        host.audition.stop();
    }
}

juce::var HostEditor::libraryRows() {
    juce::Array<juce::var> rows;
    for (const LibraryItem& item : libraryScan.scan(pluginsFolder(), host.isInstrument)) {
        auto* row = new juce::DynamicObject();
        row->setProperty("file", item.file.getFullPathName());
        row->setProperty("name", item.name);
        row->setProperty("version", item.version);
        row->setProperty("category", item.category);
        row->setProperty("description", item.description);
        rows.add(juce::var(row));
    }
    return rows;
}

juce::String HostEditor::loadFromPage(const juce::String& path) {
    juce::File file;
    if (const juce::String error = checkReadablePath(path, file); error.isNotEmpty()) return error;
    return host.loadPluginFile(file);
}

void HostEditor::timerCallback() {
    host.syncSlotsFromEngine();
    ++tickCount;

    if (face != nullptr && pageReady) {
        [&] {
            if (const juce::String key = host.pluginKey(); key != sentPluginKey) {
                // The page asks for everything anew; nothing else this tick.
                sentPluginKey = key;
                emit("oqPlugin", {});
                return;
            }
            const juce::var values = host.faceplateValues();
            if (const juce::String json = oneLine(values); json != sentValuesJson) {
                sentValuesJson = json;
                emit("oqValues", values);
            }
            if (const juce::String preset = host.currentPresetId(); preset != sentPresetId) {
                sentPresetId = preset;
                emit("oqPreset", preset);
            }
            if (const bool bypassed = host.bypassed(); bypassed != sentBypass) {
                sentBypass = bypassed;
                emit("oqBypass", bypassed);
            }
            emit("oqLevel", static_cast<double>(host.peakLevel.exchange(0.0f)));

            juce::Array<juce::var> on, off;
            for (std::size_t note = 0; note < 128; ++note) {
                const std::uint8_t v = keyVelocity[note].load(std::memory_order_relaxed);
                if (v == sentKeyVelocity[note]) continue;
                sentKeyVelocity[note] = v;
                if (v != 0)
                    on.add(juce::Array<juce::var>{static_cast<int>(note), static_cast<int>(v)});
                else
                    off.add(static_cast<int>(note));
            }
            if (!on.isEmpty() || !off.isEmpty()) {
                auto* keys = new juce::DynamicObject();
                keys->setProperty("on", on);
                keys->setProperty("off", off);
                emit("oqKeys", juce::var(keys));
            }
        }();
    }

    if (face != nullptr && tickCount % 4 == 0) {
        if (const juce::String playing = host.audition.currentFile(); !playing.equalsIgnoreCase(lastAuditionFile)) {
            lastAuditionFile = playing;
            emit("oqLibraryChanged", {});
        }
    }

    if (browsing && tickCount % 8 == 0) {
        updateAccount();
        // Playing and downloading states follow the audition and the worker.
        if (audioMode && face == nullptr) libraryList.repaint();
    }
}

} // namespace oqhost
