#include "host/core/plugin_state.h"

#include <string_view>
#include <vector>

#include "host/core/base64.h"
#include "host/core/host.h"
#include "host/library/library.h"
#include "package/identifiers.h"

namespace oqhost {
namespace {

constexpr juce::uint32 kMagic = 0x21324356; // "VC2!"
const char* const kNotOurs = "Not Orquilo state";

juce::XmlElement* childNamed(const juce::XmlElement& root, const char* name) {
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name)) return child;
    return nullptr;
}

// The XML inside the framework's binary wrapper, parsed; null when the chunk
// is not this plug-in's state.
std::unique_ptr<juce::XmlElement> readChunk(const void* data, int size) {
    if (data == nullptr || size <= 8) return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic) return nullptr;
    const juce::uint32 length = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length == 0) return nullptr;
    const auto available = static_cast<juce::uint32>(size - 8);
    const juce::String text = juce::String::fromUTF8(bytes + 8, static_cast<int>(std::min(length, available)));
    // The framework's XML reader recurses once per element.
    if (xmlNestingDepth(text) > kMaxStateXmlDepth) return nullptr;
    auto xml = juce::XmlDocument::parse(text);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("OQHOST")) return nullptr;
    return xml;
}

juce::String missingSentence(const juce::String& id, const juce::String& version) {
    return "This project uses " + id + " " + version + ", which is not in the Library. Locate the .oq to continue.";
}

} // namespace

juce::String engineStateText(const std::function<int(char*, int)>& getState) {
    int length = getState(nullptr, 0);
    // Each round asks for the length the last answer gave; the text only
    // grows while parameters change, so this ends once they settle. The
    // bound keeps a pathological engine from spinning forever.
    for (int round = 0; round < 64 && length >= 0 && length < std::numeric_limits<int>::max(); ++round) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
        const int answer = getState(buffer.data(), length + 1);
        if (answer < 0) return {};
        if (answer < length + 1) return juce::String::fromUTF8(buffer.data(), answer);
        length = answer;
    }
    return {};
}

int xmlNestingDepth(const juce::String& textIn) {
    const std::string_view text(textIn.toRawUTF8(), textIn.getNumBytesAsUTF8());
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    const auto skipPast = [&](std::string_view end) {
        const auto at = text.find(end, i);
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else if (rest.starts_with("</")) {
            --depth;
            skipPast(">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                if (quote != 0) {
                    if (text[j] == quote) quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            const bool selfClosing = j < text.size() && text[j - 1] == '/';
            deepest = std::max(deepest, depth + 1);
            if (!selfClosing) ++depth;
            i = j + 1;
        }
    }
    return deepest;
}

void saveState(Host& host, juce::MemoryBlock& destData) {
    const juce::ScopedLock guard(host.lock);
    juce::XmlElement root("OQHOST");
    root.setAttribute("format", "1");
    root.setAttribute("editorW", host.editorWidth.load());
    root.setAttribute("editorH", host.editorHeight.load());
    if (host.pluginView.id.isNotEmpty()) {
        root.setAttribute("plugin", host.pluginView.id);
        root.setAttribute("version", host.pluginView.version);
        root.setAttribute("hash", host.pluginView.hash);
        oq_engine* engine = host.engine.get();
        root.setAttribute("state", engineStateText([engine](char* dst, int capacity) {
                              return oq_get_state(engine, dst, capacity);
                          }));
        root.setAttribute("slots", host.slots.stateText());
        if (static_cast<juce::int64>(host.packageBytes.getSize()) <= kMaxEmbeddedBytes)
            root.createNewChildElement("OQ")->addTextElement(
                juce::Base64::toBase64(host.packageBytes.getData(), host.packageBytes.getSize()));
        for (const auto& [slot, sample] : host.userSamples) {
            auto* child = root.createNewChildElement("SAMPLE");
            child->setAttribute("slot", slot);
            child->setAttribute("name", sample.fileName);
            if (static_cast<juce::int64>(sample.bytes.getSize()) <= kMaxEmbeddedBytes)
                child->addTextElement(juce::Base64::toBase64(sample.bytes.getData(), sample.bytes.getSize()));
        }
    }
    destData.reset();
    juce::AudioProcessor::copyXmlToBinary(root, destData);
}

juce::String restoreState(Host& host, const void* data, int sizeInBytes) {
    const auto xml = readChunk(data, sizeInBytes);
    if (xml == nullptr) return kNotOurs;

    host.editorWidth.store(xml->getIntAttribute("editorW", host.editorWidth.load()));
    host.editorHeight.store(xml->getIntAttribute("editorH", host.editorHeight.load()));

    const juce::String id = xml->getStringAttribute("plugin");
    if (id.isEmpty()) return {};
    const juce::String version = xml->getStringAttribute("version");

    juce::MemoryBlock bytes;
    bool fromLibrary = false;
    if (const auto* embedded = childNamed(*xml, "OQ")) {
        fromBase64(embedded->getAllSubText(), bytes);
    } else {
        // The names come from the project: only a real package id and version
        // may become part of a path. The library holds synced packages under
        // their title, so the file is looked up, not built from the names.
        juce::File file;
        if (oq::matchesPluginId(id.toStdString()) && oq::matchesVersion(version.toStdString()))
            file = libraryFileFor(host.isInstrument, id, version);
        if (file == juce::File() || readPackageFile(file, bytes).isNotEmpty()) {
            const juce::String error = missingSentence(id, version);
            const juce::ScopedLock guard(host.lock);
            host.lastError = error;
            return error;
        }
        fromLibrary = true;
    }

    // A package read from the library is already there.
    if (const juce::String error = host.loadPlugin(bytes, !fromLibrary); error.isNotEmpty()) return error;

    {
        const juce::ScopedLock guard(host.lock);
        const juce::String savedHash = xml->getStringAttribute("hash");
        if (savedHash != host.pluginView.hash)
            host.lastError = "The .oq found does not match the one saved with this project (" + savedHash + ").";

        oq_engine* engine = host.engine.get();
        if (oq_set_state(engine, xml->getStringAttribute("state").toRawUTF8()) != 0) {
            host.lastError = juce::String::fromUTF8(oq_last_error(engine));
            return host.lastError;
        }
        for (auto* child : xml->getChildIterator()) {
            if (!child->getTagName().equalsIgnoreCase("SAMPLE")) continue;
            juce::MemoryBlock sample;
            fromBase64(child->getAllSubText(), sample);
            if (sample.isEmpty()) continue;
            const juce::String slot = child->getStringAttribute("slot");
            const juce::String name = child->getStringAttribute("name");
            if (oq_load_sample(engine, slot.toRawUTF8(), static_cast<const std::uint8_t*>(sample.getData()),
                               sample.getSize(), name.toRawUTF8()) == 0)
                host.userSamples[slot] = Host::UserSample{sample, name};
        }
    }

    host.syncSlotsFromEngine();

    host.slots.restoreStateText(xml->getStringAttribute("slots"));
    return {};
}

} // namespace oqhost
