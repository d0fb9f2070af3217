/*
 * Finds a file's media type by looking its lower-cased extension up in a constant table; the file
 * itself is never opened.
 */
#include "mime.h"

#include <map>
#include <string>

namespace oq::net {

namespace {

const std::map<std::string, const char*>& types() {
    // Built on the first call, which C++ guards against concurrent callers, and only read
    // afterwards. Keys must be lower case and without the dot to be found.
    static const std::map<std::string, const char*> table{
        {"wav", "audio/wav"},   {"aif", "audio/aiff"},  {"aiff", "audio/aiff"}, {"flac", "audio/flac"},
        {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},   {"aac", "audio/aac"},   {"ogg", "audio/ogg"},
        {"mid", "audio/midi"},  {"midi", "audio/midi"}, {"mp4", "video/mp4"},   {"mov", "video/quicktime"},
        {"webm", "video/webm"}, {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"webp", "image/webp"}, {"gif", "image/gif"},   {"txt", "text/plain"},  {"zip", "application/zip"},
    };
    return table;
}

} // namespace

juce::String mimeTypeFor(const juce::File& file) {
    const auto name = file.getFileName();
    // Needed because fromLastOccurrenceOf returns the whole name when there is no dot: a file
    // called just "wav" would pass as audio/wav.
    if (!name.containsChar('.')) return "application/octet-stream";
    const auto ext = name.fromLastOccurrenceOf(".", false, false).toLowerCase();
    const auto& table = types();
    if (auto it = table.find(ext.toStdString()); it != table.end()) return it->second;
    return "application/octet-stream";
}

} // namespace oq::net
