#include "host/core/plugin_state.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/core/base64.h"
#include "host/core/host.h"
#include "host/core/slot_parameter.h"
#include "host/library/library.h"
#include "net/json_limits.h"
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
    const int textBytes = static_cast<int>(std::min(length, available));
    // The framework's strings walk UTF-8 by its lead bytes (text that is not
    // UTF-8 would be read past its end) and its parser decodes an overlong
    // form of "<" as "<", which a scan of the bytes would not see.
    const std::string_view raw(bytes + 8, static_cast<std::size_t>(textBytes));
    if (!oq::net::isWellFormedUtf8(raw.substr(0, raw.find('\0')))) return nullptr;
    const juce::String text = juce::String::fromUTF8(bytes + 8, textBytes);
    // The framework's XML reader recurses once per element, and reads a
    // document type's declarations as they stand.
    const auto depth = xmlNestingDepth(text);
    if (!depth || *depth > kMaxStateXmlDepth) return nullptr;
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

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether `text` at `at` (an "&") starts a predefined or numeric character
// reference. Any other name would be looked up as an entity, and the
// framework parses an unknown one's name as markup; a number must name a
// character that UTF-8 can hold (not NUL, not a surrogate, at most U+10FFFF),
// as the parser turns it into text unchecked.
bool isCharacterReference(std::string_view text, std::size_t at) {
    const auto rest = text.substr(at + 1, 12);
    for (const std::string_view named : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (rest.starts_with(named)) return true;
    if (!rest.starts_with("#")) return false;
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    const std::size_t first = i;
    std::uint32_t value = 0;
    for (; i < rest.size() && i - first < (hex ? 6u : 7u); ++i) {
        const char c = rest[i];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0) break;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
    }
    const bool scalar = value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    return i > first && i < rest.size() && rest[i] == ';' && scalar;
}

// The end of the start tag at `at` (just past its ">"), read by the
// grammar the framework's reader follows without error: a name, then
// name="value" attributes (either quote) each after white space, then ">"
// or "/>". npos for anything else: where the reader stumbles it goes on
// reading the tag's rest as content, which a scanner cannot follow.
std::size_t startTagEnd(std::string_view text, std::size_t at, bool& selfClosing) {
    std::size_t j = at + 1;
    const auto name = [&] {
        const std::size_t first = j;
        while (j < text.size() && isNameChar(text[j])) ++j;
        return j > first;
    };
    const auto spaces = [&] {
        const std::size_t first = j;
        while (j < text.size() && isSpace(text[j])) ++j;
        return j > first;
    };
    if (!name()) return std::string_view::npos;
    for (;;) {
        const bool spaced = spaces();
        if (j >= text.size()) return std::string_view::npos;
        if (text[j] == '>') {
            selfClosing = false;
            return j + 1;
        }
        if (text.substr(j, 2) == "/>") {
            selfClosing = true;
            return j + 2;
        }
        if (!spaced || !name()) return std::string_view::npos;
        spaces();
        if (j >= text.size() || text[j] != '=') return std::string_view::npos;
        ++j;
        spaces();
        if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) return std::string_view::npos;
        const auto close = text.find(text[j], j + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        j = close + 1;
    }
}

} // namespace

std::optional<int> xmlNestingDepth(const juce::String& textIn) {
    const std::string_view text(textIn.toRawUTF8(), textIn.getNumBytesAsUTF8());
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1))
        if (!isCharacterReference(text, amp)) return std::nullopt;
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    // Past the end of the construct opened at i by `open`, searched for
    // after the opening as the parser does ("<!-->" does not close itself).
    const auto skipPast = [&](std::string_view open, std::string_view end) {
        const auto at = text.find(end, i + open.size());
        i = at == std::string_view::npos ? text.size() : at + end.size();
    };
    // The declaration the framework writes may open the text.
    i = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    if (const auto rest = text.substr(i);
        rest.starts_with("<?xml") && rest.size() > 5 && (rest[5] == '?' || isSpace(rest[5])))
        skipPast("<?", "?>");
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("<!--", "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("<![CDATA[", "]]>");
        } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
            // A document type (whose internal subset the framework's parser
            // reads by counting brackets, so it can hide any amount of
            // markup), entity and other declarations, and processing
            // instructions (the parser loops for ever on one followed by
            // text): none is ever part of a state.
            return std::nullopt;
        } else if (rest.starts_with("</")) {
            // A closing tag with nothing open is not a document; counting on
            // below zero would let later elements nest unseen.
            if (depth == 0) return std::nullopt;
            --depth;
            skipPast("</", ">");
        } else {
            bool selfClosing = false;
            const auto end = startTagEnd(text, i, selfClosing);
            if (end == std::string_view::npos) return std::nullopt;
            deepest = std::max(deepest, depth + 1);
            if (!selfClosing) ++depth;
            i = end;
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
            host.lastError = oq::net::fromOutsideUtf8(oq_last_error(engine));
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
