// What a window's web page may reach on the native side: the natives it can
// call by name, the events it may tell, the files it is served, the data it
// starts with. Shaped like
// the options of newer JUCE web views, so editor code reads the same on every
// platform; on Linux the bridge server (bridge.h) carries it over loopback.
//
// A plain value, copied freely; building it touches no platform API.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace oq::webview {

// Answers one native call. Called exactly once; the value reaches the page
// as the call's result (an empty var reads as "no value").
using NativeFunctionCompletion = std::function<void(juce::var)>;
using NativeFunction =
    std::function<void(const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;
// Hears one event the page sends (window.__JUCE__.backend.emitEvent), with
// its payload. Nothing goes back to the page.
using NativeEventListener = std::function<void(const juce::var& payload)>;

struct Resource {
    std::vector<std::byte> data;
    juce::String mimeType;
};

// Path is what follows the root, starting with "/" (query included, as the
// page asked for it). No value means "not found".
using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;

class Options {
  public:
    Options withNativeIntegrationEnabled(bool enabled = true) const {
        auto copy = *this;
        copy.nativeIntegration = enabled;
        return copy;
    }

    // One native under `name`. A name already given is refused with
    // std::logic_error: the page would reach only one of the two.
    Options withNativeFunction(const juce::Identifier& name, NativeFunction function) const {
        if (findNativeFunction(name) != nullptr)
            throw std::logic_error("the native \"" + name.toString().toStdString() + "\" is given twice");
        auto copy = *this;
        copy.natives.emplace_back(name, std::move(function));
        return copy;
    }

    // One listener for the page's events named `name`. A name already given
    // is refused with std::logic_error, as for natives.
    Options withEventListener(const juce::Identifier& name, NativeEventListener listener) const {
        if (findEventListener(name) != nullptr)
            throw std::logic_error("the event \"" + name.toString().toStdString() + "\" is heard twice");
        auto copy = *this;
        copy.listeners.emplace_back(name, std::move(listener));
        return copy;
    }

    // The same options without any native (to give each again, wrapped).
    Options withoutNativeFunctions() const {
        auto copy = *this;
        copy.natives.clear();
        return copy;
    }

    Options withResourceProvider(ResourceProvider provider) const {
        auto copy = *this;
        copy.resources = std::move(provider);
        return copy;
    }

    Options withInitialisationData(const juce::String& name, const juce::var& value) const {
        auto copy = *this;
        copy.initialisation.set(name, value);
        return copy;
    }

    Options withUserAgent(const juce::String& agent) const {
        auto copy = *this;
        copy.userAgent = agent;
        return copy;
    }

    // The Content-Security-Policy of served HTML. "{nonce}" stands for the
    // per-answer nonce that the bootstrap script and the page's own inline
    // scripts carry.
    Options withContentSecurityPolicy(const juce::String& policy) const {
        auto copy = *this;
        copy.contentSecurityPolicy = policy;
        return copy;
    }

    bool isNativeIntegrationEnabled() const { return nativeIntegration; }
    const ResourceProvider& getResourceProvider() const { return resources; }
    const juce::NamedValueSet& getInitialisationData() const { return initialisation; }
    const juce::String& getUserAgent() const { return userAgent; }
    const juce::String& getContentSecurityPolicy() const { return contentSecurityPolicy; }

    // Natives in registration order, each name once.
    const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return natives; }

    const NativeFunction* findNativeFunction(const juce::Identifier& name) const {
        for (const auto& [given, function] : natives)
            if (given == name) return &function;
        return nullptr;
    }

    const NativeEventListener* findEventListener(const juce::Identifier& name) const {
        for (const auto& [given, listener] : listeners)
            if (given == name) return &listener;
        return nullptr;
    }

  private:
    bool nativeIntegration = false;
    std::vector<std::pair<juce::Identifier, NativeFunction>> natives;
    std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
    ResourceProvider resources;
    juce::NamedValueSet initialisation;
    juce::String userAgent;
    juce::String contentSecurityPolicy;
};

} // namespace oq::webview
