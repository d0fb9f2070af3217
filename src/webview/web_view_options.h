// What a window's web page may reach on the native side: the natives it can
// call by name, the files it is served, the data it starts with. Shaped like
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
#include <vector>

namespace oq::webview {

// Answers one native call. Called exactly once; the value reaches the page
// as the call's result (an empty var reads as "no value").
using NativeFunctionCompletion = std::function<void(juce::var)>;
using NativeFunction =
    std::function<void(const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;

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

    Options withNativeFunction(const juce::Identifier& name, NativeFunction function) const {
        auto copy = *this;
        copy.natives.emplace_back(name, std::move(function));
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

    // Natives in registration order; a later one of the same name wins.
    const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return natives; }

    const NativeFunction* findNativeFunction(const juce::Identifier& name) const {
        for (auto it = natives.rbegin(); it != natives.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }

  private:
    bool nativeIntegration = false;
    std::vector<std::pair<juce::Identifier, NativeFunction>> natives;
    ResourceProvider resources;
    juce::NamedValueSet initialisation;
    juce::String userAgent;
    juce::String contentSecurityPolicy;
};

} // namespace oq::webview
