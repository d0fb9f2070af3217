/*
 * Turns a source file into a finished one through a fixed chain: decode at the output rate, cut,
 * stretch or transpose, write as 24-bit, read back, then patch in tags the writers leave out. The
 * cut comes before the stretch, so Conform::lengthSeconds counts seconds of the source, not of the
 * result. dragOutMetadata's map feeds the format writer and, for FLAC, addFlacComments too, while
 * appendLoopChunk works from the Metadata itself. An early return destroys the TemporaryFile,
 * which deletes the partial file. Format::copy bypasses the chain and goes through copyFile.
 */
#include "drag_out.h"

#include "audio_files.h"
#include "partial_files.h"
#include "stretch/stretcher.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

namespace oq::audiofiles {

namespace {

juce::String flag(bool on) {
    return on ? "1" : "0";
}

// Cut to n samples when longer, fading the last min(n, 5 ms) samples from
// full level down to 1/F, so the cut never clicks.
void cut(juce::AudioBuffer<float>& audio, double rate, double lengthSeconds) {
    // Written as a negated comparison so that NaN also keeps the whole file.
    if (!(lengthSeconds > 0.0)) return;
    const auto n = std::llround(lengthSeconds * rate);
    if (n <= 0 || audio.getNumSamples() <= n) return;
    // The second argument after the sizes keeps the existing samples; without it the shortened
    // buffer would lose its audio.
    audio.setSize(audio.getNumChannels(), static_cast<int>(n), true, false, false);
    // At 48 kHz the fade is 240 samples, with gains running 1, 239/240 and on down to 1/240. A
    // result shorter than 5 ms is faded over its whole length.
    const auto fade = std::min<long long>(n, static_cast<long long>(0.005 * rate));
    for (int ch = 0; ch < audio.getNumChannels(); ++ch) {
        float* data = audio.getWritePointer(ch, static_cast<int>(n - fade));
        for (long long j = 0; j < fade; ++j)
            data[j] *= static_cast<float>(1.0 - static_cast<double>(j) / static_cast<double>(fade));
    }
}

// Writes the low `bytes` bytes of value, highest first, as AIFF stores its numbers: 84 in 4 bytes
// becomes 00 00 00 54.
void putBigEndian(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// The framework's AIFF writer drops the loop keys; add the "basc" chunk that
// carries them (beats, root note, meter, one-shot) after its last chunk and
// grow the FORM size to match.
bool appendLoopChunk(const juce::File& file, const Metadata& m) {
    // Mode "r+b" edits the existing file in place and never creates one, so the writer must have
    // finished and closed it before this runs.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.getFullPathName().toRawUTF8(), "r+b"),
                                                      &std::fclose);
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return false;
    long length = std::ftell(f.get());
    // A FORM header alone takes 12 bytes: the id, the size and the form type.
    if (length < 12) return false;
    // IFF chunks start at even offsets, so an odd-sized file gets a zero pad byte first, which
    // then counts towards the FORM size.
    if (length % 2 != 0) {
        if (std::fputc(0, f.get()) == EOF) return false;
        ++length;
    }
    // An 8-byte chunk header and an 84-byte body. The zero fill matters, since the bytes after the
    // fields set below are written as they are.
    std::array<unsigned char, 8 + 84> chunk{};
    std::copy_n("basc", 4, chunk.begin());
    putBigEndian(&chunk[4], 84, 4);
    unsigned char* body = &chunk[8];
    putBigEndian(body, 1, 4);                                                                // version
    // Missing or negative beats are stored as 0; a negative number cast straight to unsigned would
    // read as a huge count.
    putBigEndian(body + 4, static_cast<std::uint32_t>(std::max(0, m.beats.value_or(0))), 4); // beats
    // A root note of 0 is how the chunk says "no root".
    putBigEndian(body + 8, static_cast<std::uint32_t>(m.rootNote ? std::clamp(*m.rootNote, 0, 127) : 0), 2);
    putBigEndian(body + 10, 0, 2); // scale type: not known
    putBigEndian(body + 12, static_cast<std::uint32_t>(std::clamp(m.numerator, 0, 65535)), 2);
    putBigEndian(body + 14, static_cast<std::uint32_t>(std::clamp(m.denominator, 0, 65535)), 2);
    putBigEndian(body + 16, m.oneShot ? 2u : 1u, 2); // 2 one-shot, 1 loop
    if (std::fwrite(chunk.data(), 1, chunk.size(), f.get()) != chunk.size()) return false;
    std::array<unsigned char, 4> size{};
    // The FORM size leaves out its own 8-byte header. A 1001-byte file is padded to 1002, gains 92
    // bytes of chunk, and so stores 1002 + 92 - 8 = 1086.
    putBigEndian(size.data(), static_cast<std::uint32_t>(length + static_cast<long>(chunk.size()) - 8), 4);
    if (std::fseek(f.get(), 4, SEEK_SET) != 0 || std::fwrite(size.data(), 1, 4, f.get()) != 4) return false;
    // Flushing here brings a late write error to light while it can still be returned; the fclose
    // in the deleter has its result ignored.
    return std::fflush(f.get()) == 0;
}

// The framework's FLAC writer writes no tags; add them as a Vorbis comment
// block with libFLAC.
bool addFlacComments(const juce::File& file, const std::map<juce::String, juce::String>& tags) {
    // The chain owns the blocks read from the file and is declared before the iterator, so the
    // iterator that points into it is destroyed first.
    std::unique_ptr<FLAC__Metadata_Chain, void (*)(FLAC__Metadata_Chain*)> chain(FLAC__metadata_chain_new(),
                                                                                 &FLAC__metadata_chain_delete);
    std::unique_ptr<FLAC__Metadata_Iterator, void (*)(FLAC__Metadata_Iterator*)> it(FLAC__metadata_iterator_new(),
                                                                                    &FLAC__metadata_iterator_delete);
    if (!chain || !it || !FLAC__metadata_chain_read(chain.get(), file.getFullPathName().toRawUTF8())) return false;
    FLAC__metadata_iterator_init(it.get(), chain.get());
    FLAC__StreamMetadata* comments = nullptr;
    // Looks for an existing comment block to extend, since a FLAC stream may hold only one. The
    // iterator starts on the stream info block, hence the do-while.
    do {
        if (FLAC__metadata_iterator_get_block_type(it.get()) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            comments = FLAC__metadata_iterator_get_block(it.get());
    } while (comments == nullptr && FLAC__metadata_iterator_next(it.get()));
    if (comments == nullptr) {
        FLAC__metadata_iterator_init(it.get(), chain.get()); // back to the stream info
        comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (comments == nullptr) return false;
        // A successful insert hands the block to the chain. Only after a failed one does it still
        // belong to this function and need deleting.
        if (!FLAC__metadata_iterator_insert_block_after(it.get(), comments)) {
            FLAC__metadata_object_delete(comments);
            return false;
        }
    }
    for (const auto& [key, value] : tags) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, key.toRawUTF8(), value.toRawUTF8()))
            return false;
        // Passing false for the copy flag gives the entry's memory to the comment block, so it is
        // freed here only when the append fails.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false)) {
            std::free(entry.entry);
            return false;
        }
    }
    // Gathers the padding into one block at the end, so the write below, which is allowed to use
    // padding, can absorb the new tags without rewriting the audio where there is room.
    FLAC__metadata_chain_sort_padding(chain.get());
    return FLAC__metadata_chain_write(chain.get(), true, false);
}

// A missing source gives kCantRead; each later failure, whether of the folder, the copy or the
// final move, is reported as kNoSpace.
juce::String copyFile(const juce::File& source, const juce::File& target) {
    if (!source.existsAsFile()) return kCantRead;
    if (!target.getParentDirectory().createDirectory()) return kNoSpace;
    // Copied beside the target first: a failed copy must not cost the file
    // a project may already use.
    juce::TemporaryFile temp(target, partialFileFor(target));
    if (!source.copyFileTo(temp.getFile()) || !temp.overwriteTargetFileWithTemporary()) return kNoSpace;
    return {};
}

} // namespace

// Relies on the stream's default precision of 6 digits, so 123.45678 becomes "123.457". The
// classic locale keeps the decimal point a dot, which readers of the tags expect.
juce::String tempoText(double bpm) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << bpm;
    return out.str();
}

std::map<juce::String, juce::String> dragOutMetadata(Format format, const Metadata& m) {
    std::map<juce::String, juce::String> values;
    // Without a root note 60 is written as a placeholder, and the separate "root set" flag is what
    // tells a reader that it does not count.
    const juce::String root = juce::String(m.rootNote.value_or(60));
    const juce::String beats = juce::String(m.beats.value_or(0));
    if (format == Format::aiff) {
        values["apple one shot"] = flag(m.oneShot);
        values["apple root set"] = flag(m.rootNote.has_value());
        values["apple root note"] = root;
        values["apple beats"] = beats;
        values["apple denominator"] = juce::String(m.denominator);
        values["apple numerator"] = juce::String(m.numerator);
    } else if (format == Format::flac) {
        values["TITLE"] = m.title;
        values["COMMENT"] = m.comment;
        if (m.bpm) values["BPM"] = tempoText(*m.bpm);
    } else {
        values["acid one shot"] = flag(m.oneShot);
        values["acid root set"] = flag(m.rootNote.has_value());
        // Stretching is the opposite of one-shot: a loop follows the session tempo, a one-shot
        // plays as recorded.
        values["acid stretch"] = flag(!m.oneShot);
        values["acid disk based"] = "0";
        values["acidizer flag"] = "0";
        values["acid root note"] = root;
        values["acid beats"] = beats;
        values["acid denominator"] = juce::String(m.denominator);
        values["acid numerator"] = juce::String(m.numerator);
        // WAV always carries a tempo value, 0 when it is unknown, whereas FLAC leaves its BPM tag
        // out.
        values["acid tempo"] = tempoText(m.bpm.value_or(0.0));
        values["INAM"] = m.title;
        values["CMNT"] = m.comment;
        values["ISFT"] = "Orquilo plugin";
    }
    return values;
}

juce::String writeDragOut(const juce::File& source, const juce::File& target, Format format, double sampleRate,
                          const Conform& conform, const Metadata& metadata) {
    if (format == Format::copy) return copyFile(source, target);

    double rate = sampleRate;
    {
        // Opened only to prove the source readable and to learn its rate; the scope closes it
        // before the decode opens the file again.
        std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(source));
        if (reader == nullptr) return kCantRead;
        if (!(rate > 0.0)) rate = reader->sampleRate;
    }
    // Checked before decoding, so an unusable rate costs no work.
    if (rate < kMinRate || rate > kMaxRate) return kNoWriter;
    // Bounded like every other decode: a header that claims too much is
    // refused before anything that size is allocated.
    auto decoded = decode(source, rate, std::numeric_limits<double>::infinity());
    if (decoded == nullptr) return kCantRead;
    juce::AudioBuffer<float> audio = std::move(*decoded);
    decoded.reset();

    cut(audio, rate, conform.lengthSeconds);

    // A factor within 0.0001 of 1 counts as no tempo change, so 1.00005 with no transposition
    // leaves the samples untouched.
    if (std::abs(conform.factor - 1.0) > 0.0001 || conform.semitones != 0) {
        const int channels = audio.getNumChannels();
        const std::int64_t n = audio.getNumSamples();
        // When only the pitch changes, a nearly neutral factor is snapped to exactly 1, so the
        // length is not altered by rounding noise in the tempo ratio.
        const double factor = std::abs(conform.factor - 1.0) > 0.0001 ? conform.factor : 1.0;
        const auto length = Stretcher::exactLength(n, factor);
        if (n < Stretcher::minimumInput(rate, factor)) return kTooShort;
        // The decode kept only the input within the budget. The stretched length is another figure
        // and is checked before its buffer is allocated.
        if (!fitsDecodeBudget(length, channels)) return kCantRead;
        juce::AudioBuffer<float> stretched(channels, static_cast<int>(length));
        if (Stretcher::renderExact(audio.getArrayOfReadPointers(), channels, n, rate, factor, conform.semitones,
                                   stretched.getArrayOfWritePointers()) != Stretcher::RenderResult::ok)
            return kTooShort;
        audio = std::move(stretched);
    }

    if (!target.getParentDirectory().createDirectory()) return kNoSpace;
    // Declared outside the writing scopes so that it outlives the writer, the check reader and the
    // tag steps, and on an early return removes what they left.
    juce::TemporaryFile temp(target, partialFileFor(target));
    const auto values = dragOutMetadata(format, metadata);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::AudioFormat* chosen = &wav;
    if (format == Format::aiff) chosen = &aiff;
    if (format == Format::flac) chosen = &flac;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temp.getFile(), 16384);
        if (stream->failedToOpen()) return kNoSpace;
        // JUCE 7 takes the stream only when it returns a writer.
        const juce::StringPairArray pairs = [&] {
            juce::StringPairArray p;
            for (const auto& [key, value] : values) p.set(key, value);
            return p;
        }();
        // Until the writer exists the unique_ptr still owns the stream. Once it does, release()
        // must follow, or both would delete the same stream.
        std::unique_ptr<juce::AudioFormatWriter> writer(chosen->createWriterFor(
            stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()), 24, pairs, 0));
        if (writer == nullptr) return kNoWriter;
        stream.release();
        if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples())) return kNoSpace;
    }
    // The writer finishes the file as it is destroyed and cannot report a
    // failure then: read the header back, so a truncated file never
    // replaces the target.
    {
        std::unique_ptr<juce::AudioFormatReader> check(
            chosen->createReaderFor(temp.getFile().createInputStream().release(), true));
        // Length and channel count must both match what was written; a header that parses is not
        // enough.
        if (check == nullptr || check->lengthInSamples != audio.getNumSamples() ||
            static_cast<int>(check->numChannels) != audio.getNumChannels())
            return kNoSpace;
    }
    // Both tag steps edit the closed file and must come after the writer's scope, because
    // finishing the file settles its length and header. They come before the move, so the target
    // never appears without its tags.
    if (format == Format::aiff && !appendLoopChunk(temp.getFile(), metadata)) return kNoSpace;
    if (format == Format::flac && !addFlacComments(temp.getFile(), values)) return kNoSpace;
    if (!temp.overwriteTargetFileWithTemporary()) return kNoSpace;
    return {};
}

} // namespace oq::audiofiles
