/*
 * Turns a script template into the script for one page load and places it in the page's HTML.
 * bootstrapScript replaces the template's placeholders with JSON texts and a number, and
 * insertBootstrap wraps such a script in an element of its own. Both build a new string and keep
 * nothing between calls, so each load can have its own values and nonce.
 */
#include "page_bootstrap.h"

#include <array>
#include <cctype>
#include <utility>

#include "net/json_text.h"
#include "page_storage.h"

namespace oq::webview {

extern const char kBootstrapScript[];
extern const std::size_t kBootstrapScriptSize;

namespace {

// Only `text` is lowered, so `prefix` must already be in lower case or it never matches.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at + prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    return true;
}

// Position just after the opening tag `name` ("<head"), or npos. The tag's
// name must end there: "<header" is not "<head".
std::size_t afterTag(std::string_view html, std::string_view name) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (!startsWithNoCase(html, at, name)) continue;
        const auto next = at + name.size();
        if (next < html.size() && (html[next] == '>' || std::isspace(static_cast<unsigned char>(html[next])))) {
            // "<HEAD>" at 0 gives next = 5 and returns 6; a tag that is never closed gives npos.
            const auto close = html.find('>', next);
            return close == std::string_view::npos ? std::string_view::npos : close + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::string bootstrapScript(std::string_view messageBase, const juce::var& initialisationData,
                            const juce::var& storedItems) {
    const std::string_view source(kBootstrapScript, kBootstrapScriptSize);
    const std::array<std::pair<std::string_view, std::string>, 4> fills{{
        {"__OQ_BASE__", net::toJsonText(juce::String(std::string(messageBase)))},
        {"__OQ_INIT__", net::toJsonText(initialisationData)},
        {"__OQ_STORAGE__", net::toJsonText(storedItems)},
        {"__OQ_STORAGE_LIMIT__", std::to_string(PageStorage::kPageLimitUnits)},
    }};
    // One pass over the template, so filled-in text is never searched again.
    std::string out;
    out.reserve(source.size() + 4096);
    std::size_t at = 0;
    while (at < source.size()) {
        bool filled = false;
        if (source.compare(at, 4, "__OQ") == 0) {
            // The order of the names doesn't matter: "__OQ_STORAGE__" and "__OQ_STORAGE_LIMIT__"
            // differ after "__OQ_STORAGE_", so neither is a prefix of the other.
            for (const auto& [name, value] : fills) {
                if (source.compare(at, name.size(), name) == 0) {
                    out += value;
                    at += name.size();
                    filled = true;
                    break;
                }
            }
        }
        // An "__OQ" that begins none of the names is copied like other text.
        if (!filled) out += source[at++];
    }
    return out;
}

std::string insertBootstrap(std::string_view html, std::string_view script, std::string_view nonce) {
    const std::string nonceAttribute = " nonce=\"" + std::string(nonce) + "\"";
    std::string tagged;
    tagged.reserve(html.size() + 256);
    // Tags get their nonce before the bootstrap goes in, so its text is not scanned and its own
    // tag gets the nonce just once. A closing "</script>" doesn't match, and neither does a longer
    // name such as "<scripts>".
    for (std::size_t at = 0; at < html.size();) {
        if (html[at] == '<' && startsWithNoCase(html, at, "<script")) {
            const auto next = at + 7;
            if (next < html.size() &&
                (html[next] == '>' || html[next] == '/' || std::isspace(static_cast<unsigned char>(html[next])))) {
                tagged += html.substr(at, 7);
                tagged += nonceAttribute;
                at = next;
                continue;
            }
        }
        tagged += html[at++];
    }

    std::string element = "<script" + nonceAttribute + ">";
    element += script;
    element += "</script>";

    // Without a head the script goes after <html>, then after the doctype, which has to stay first
    // or browsers fall back to quirks mode. Position 0 is left for a page with none of them.
    std::size_t insertAt = afterTag(tagged, "<head");
    if (insertAt == std::string::npos) insertAt = afterTag(tagged, "<html");
    if (insertAt == std::string::npos) insertAt = afterTag(tagged, "<!doctype");
    if (insertAt == std::string::npos) insertAt = 0;
    tagged.insert(insertAt, element);
    return tagged;
}

} // namespace oq::webview
