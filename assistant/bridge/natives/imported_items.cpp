/*
 * Turns a local file, or a MIDI file rendered to sound, into the object the page receives. An
 * import passes through fixed gates: a file already known as an asset is answered with its id, a
 * refused one with an error, and the rest are copied into the session or allowed where they lie
 * before text or audio details are read. A tone render claims a name, writes the WAV and then
 * inspects it. Both paths delete the file they claimed when writing it fails.
 */
#include "imported_items.h"

#include "native_values.h"

#include "files/audio_files.h"
#include "files/checked_file_output.h"
#include "files/claimed_file.h"
#include "files/drop_classification.h"
#include "files/file_names.h"
#include "files/midi_render.h"
#include "files/mono_wav.h"
#include "files/paths.h"
#include "files/prepared_files.h"
#include "net/mime.h"
#include "net/random_hex.h"

#include <cstring>

namespace oq {

namespace {

constexpr const char* kToneSuffix = " (tone)";

// A copy of `source` in `folder` under a free name; an empty File when it
// could not be made whole.
juce::File copyInto(const juce::File& source, const juce::File& folder) {
    const auto target = claimFreeFile(folder, source.getFileName().toStdString());
    if (target == juce::File()) return {};
    // The inner scope closes the output before `failed` is read and the target deleted; Windows
    // normally refuses to delete a file that is still open.
    bool failed = false;
    {
        juce::FileInputStream in(source);
        if (!in.openedOk()) {
            failed = true;
        } else {
            CheckedFileOutput out(target, failed);
            out.writeFromInputStream(in, -1);
            // A length of -1 copies until the source ends. A read error also stops the copy early,
            // so the source must be both exhausted and free of errors.
            if (!in.isExhausted() || in.getStatus().failed()) failed = true;
        }
    }
    if (failed) {
        target.deleteFile();
        return {};
    }
    return target;
}

// Drops the end of `bytes` when it stops inside a UTF-8 sequence, so that a
// cut does not make the whole text read as another encoding.
void trimCutSequence(juce::MemoryBlock& bytes) {
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const auto size = bytes.getSize();
    // Steps back over at most four continuation bytes to just past the lead byte. With 10 bytes
    // ending in E2 82, `lead` stops at 9, E2 wants 3 bytes, only 2 are there, and the size becomes
    // 8. Ending in E2 82 AC, nothing is cut.
    std::size_t lead = size;
    while (lead > 0 && size - lead < 4 && (data[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    const unsigned char first = data[lead - 1];
    const std::size_t wanted = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (size - (lead - 1) < wanted) bytes.setSize(lead - 1);
}

// The first kMaxItemTextChars characters of a text file. No more than
// enough bytes for them are read, whatever the file's size now.
juce::String textStart(const juce::File& file) {
    juce::FileInputStream in(file);
    if (!in.openedOk()) return {};
    juce::MemoryBlock bytes;
    // Four bytes a character in UTF-8, and a byte-order mark.
    const std::size_t limit = kMaxItemTextChars * 4 + 3;
    in.readIntoMemoryBlock(bytes, static_cast<juce::int64>(limit));
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const bool utf16 =
        bytes.getSize() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    // Only a read that filled the limit, 80003 bytes, can have been cut short. UTF-16 is left
    // alone because its bytes do not follow the UTF-8 pattern.
    if (bytes.getSize() == limit && !utf16) trimCutSequence(bytes);
    return juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()))
        .substring(0, kMaxItemTextChars);
}

// Duration, rate, channels and peaks are set even when the inspection failed; `unreadable` is what
// tells the page so.
void setAudioDetails(juce::DynamicObject& item, const juce::File& file) {
    const auto info = audiofiles::inspect(file, kItemPeaks);
    item.setProperty("duration", info.seconds);
    item.setProperty("sampleRate", info.sampleRate);
    item.setProperty("channels", info.channels);
    item.setProperty("peaks", info.peaks);
    if (info.hasBpm) item.setProperty("tempo", info.bpm);
    if (!info.ok) item.setProperty("unreadable", true);
}

} // namespace

juce::String newLocalId() {
    return "local-" + juce::String(oq::net::randomHex(6));
}

juce::var importFile(const juce::File& file, const juce::File& sessionFiles) {
    if (!file.existsAsFile()) return {};
    // Comes before the classification and the copy, so a known asset does not gain a second copy
    // in the session.
    if (const auto asset = PreparedFiles::get().assetFor(file); asset.isNotEmpty())
        return obj({{"existingAssetId", asset},
                    {"path", file.getFullPathName()},
                    {"name", file.getFileNameWithoutExtension()}});

    const auto size = file.getSize();
    const auto verdict = classifyDrop(file.getFileName().toStdString(), static_cast<unsigned long long>(size));
    if (!verdict.ok)
        return obj({{"error", juce::String::fromUTF8(verdict.message.c_str())}, {"name", file.getFileName()}});

    juce::File use = file;
    // A file of a copied kind that already lies in an owned folder takes the else branch too, and
    // `use` stays the file itself.
    if (verdict.copyIntoSession && !paths::isOwned(file)) {
        use = copyInto(file, sessionFiles);
        if (use == juce::File()) return obj({{"error", kNoSpaceToImport}, {"name", file.getFileName()}});
    } else {
        paths::allowUserFile(file);
    }

    auto item = obj({{"id", newLocalId()},
                     {"path", use.getFullPathName()},
                     {"name", file.getFileNameWithoutExtension()},
                     {"fileName", file.getFileName()},
                     {"kind", itemKindName(static_cast<ItemKind>(verdict.kind))},
                     {"size", static_cast<juce::int64>(size)},
                     {"mime", oq::net::mimeTypeFor(file)},
                     {"modified", file.getLastModificationTime().toMilliseconds()}});
    // `fields` refers to the object `item` holds, so properties set through it are part of the
    // answer.
    auto& fields = *item.getDynamicObject();
    if (verdict.kind == static_cast<int>(ItemKind::text)) fields.setProperty("text", textStart(use));
    if (verdict.kind == static_cast<int>(ItemKind::audio)) setAudioDetails(fields, use);
    return item;
}

juce::var renderTone(const juce::File& midi, double bpm, const juce::File& sessionFiles) {
    const auto audio = audiofiles::renderMidi(midi, bpm, kToneRate, true);
    if (audio == nullptr) return errorVar(kNoNotesToPlay);
    // Room for the suffix within a file name's bytes.
    const auto stem = sanitiseFileStem(midi.getFileNameWithoutExtension().toStdString(), kMaxNameBytes,
                                       kMaxStemBytes - std::strlen(kToneSuffix));
    // The suffix takes 7 bytes and the stem was held to 7 below kMaxStemBytes, so together they
    // stay within it.
    const auto target = claimFreeFile(sessionFiles, stem + kToneSuffix + ".wav");
    if (target == juce::File()) return errorVar(kNoSpaceToRender);
    // Only channel 0 is written. The rate must be the one given to renderMidi, or pitch and length
    // would shift.
    if (!audiofiles::writeMonoWav16(target, audio->getReadPointer(0), audio->getNumSamples(), kToneRate)) {
        target.deleteFile();
        return errorVar(kNoSpaceToRender);
    }
    const auto info = audiofiles::inspect(target, kItemPeaks);
    auto item = obj({{"id", newLocalId()},
                     {"path", target.getFullPathName()},
                     {"name", target.getFileNameWithoutExtension()},
                     {"fileName", target.getFileName()},
                     {"kind", "audio"},
                     {"mime", "audio/wav"},
                     {"size", static_cast<juce::int64>(target.getSize())},
                     {"duration", info.seconds},
                     {"peaks", info.peaks}});
    return obj({{"ok", true}, {"item", item}});
}

} // namespace oq
