#include "ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <limits>
#include <string>

namespace oq::ffmpeg {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

int readPacket(void* opaque, uint8_t* buf, int size) {
    auto& in = *static_cast<juce::InputStream*>(opaque);
    const int got = in.read(buf, size);
    return got > 0 ? got : AVERROR_EOF;
}

int64_t seekStream(void* opaque, int64_t offset, int whence) {
    auto& in = *static_cast<juce::InputStream*>(opaque);
    const auto total = in.getTotalLength();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return total >= 0 ? total : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += in.getPosition();
        break;
    case SEEK_END:
        if (total < 0) return AVERROR(ENOSYS);
        offset += total;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0 || !in.setPosition(offset)) return AVERROR(EIO);
    return in.getPosition();
}

// A container must never open anything but the stream it was given
// (external data references, playlists, segment lists).
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Every audio decoder FFmpeg has, as a whitelist for the stream probing, so
// that no video, image or subtitle decoder ever runs on our bytes.
const char* audioDecoderList() {
    static const std::string list = [] {
        std::string names;
        void* it = nullptr;
        while (const AVCodec* c = av_codec_iterate(&it)) {
            if (c->type != AVMEDIA_TYPE_AUDIO || !av_codec_is_decoder(c)) continue;
            if (!names.empty()) names += ',';
            names += c->name;
        }
        return names;
    }();
    return list.c_str();
}

void addTags(juce::StringPairArray& out, const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const auto key = juce::String::fromUTF8(e->key);
        if (key.isNotEmpty() && !out.containsKey(key)) out.set(key, juce::String::fromUTF8(e->value));
    }
}

} // namespace

struct Decoder::State {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool pending = false;  // `frame` holds a decoded frame not yet handed out
    bool flushed = false;  // the decoder was told that no packet follows
    bool finished = false; // end, error or format change: nothing more, ever

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        // A custom I/O context stays ours to free.
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

Decoder::Decoder(juce::InputStream& in) : in_(in), startPosition_(in.getPosition()) {}

Decoder::~Decoder() = default;

void Decoder::close() {
    state_.reset();
}

bool Decoder::open() {
    close();
    tags_.clear();
    channels_ = 0;
    sampleRate_ = 0;
    sampleFormat_ = -1;
    declaredLength_ = -1;
    if (!in_.setPosition(startPosition_)) return false;

    auto s = std::make_unique<State>();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return false;
    s->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &in_, readPacket, nullptr, seekStream);
    if (s->io == nullptr) {
        av_free(buffer);
        return false;
    }
    s->format = avformat_alloc_context();
    if (s->format == nullptr) return false;
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s->format->io_open = refuseNestedOpen;
    // avformat_open_input frees the context on failure; keep our pointer in step.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "codec_whitelist", audioDecoderList(), 0);
    const int opened = avformat_open_input(&s->format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        s->format = nullptr;
        return false;
    }

    // Streams that are not audio are never read (cover images, video).
    for (unsigned i = 0; i < s->format->nb_streams; ++i)
        if (s->format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            s->format->streams[i]->discard = AVDISCARD_ALL;
    // A failure here (a stream cut short) is not final: the checks below and
    // the first decoded frame decide.
    avformat_find_stream_info(s->format, nullptr);
    const int stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    for (unsigned i = 0; i < s->format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) s->format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = s->format->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr || decoder->type != AVMEDIA_TYPE_AUDIO) return false;
    if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels > kMaxChannels) return false;

    s->stream = stream;
    s->codec = avcodec_alloc_context3(decoder);
    if (s->codec == nullptr || avcodec_parameters_to_context(s->codec, par) < 0) return false;
    s->codec->thread_count = 1; // the same frames every time, and no threads of its own
    s->codec->pkt_timebase = s->format->streams[stream]->time_base;
    if (avcodec_open2(s->codec, decoder, nullptr) < 0) return false;
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr) return false;

    addTags(tags_, s->format->metadata);
    addTags(tags_, s->format->streams[stream]->metadata);
    state_ = std::move(s);

    // The decoder's first frame says what the stream really delivers (an
    // implicit SBR stream doubles the rate its header names).
    if (!receiveFrame() || !acceptFrame()) {
        close();
        return false;
    }
    state_->pending = true;

    const AVStream* st = state_->format->streams[stream];
    const bool mp4 = std::strncmp(state_->format->iformat->name, "mov", 3) == 0;
    if (mp4 && st->duration > 0 && st->duration != AV_NOPTS_VALUE && st->time_base.num > 0)
        declaredLength_ = av_rescale_q(st->duration, st->time_base, AVRational{1, sampleRate_});
    return true;
}

int Decoder::nextFrame(juce::AudioBuffer<float>& out) {
    return decodeNext(true, &out);
}

int Decoder::skipFrame() {
    return decodeNext(false, nullptr);
}

bool Decoder::receiveFrame() {
    auto& s = *state_;
    for (;;) {
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) return true;
        if (got != AVERROR(EAGAIN) || s.flushed) return false; // end of stream, or a decoding error
        const int read = av_read_frame(s.format, s.packet);
        if (read < 0) {
            // A stream that stops mid-packet is simply at its end.
            s.flushed = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        int sent = 0;
        if (s.packet->stream_index == s.stream) sent = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    }
}

bool Decoder::acceptFrame() {
    const auto& f = *state_->frame;
    const int frameChannels = f.ch_layout.nb_channels;
    if (channels_ == 0) {
        if (frameChannels <= 0 || frameChannels > kMaxChannels || f.sample_rate <= 0 || f.sample_rate > kMaxSampleRate)
            return false;
        channels_ = frameChannels;
        sampleRate_ = f.sample_rate;
        sampleFormat_ = f.format;
    }
    return frameChannels == channels_ && f.sample_rate == sampleRate_ && f.format == sampleFormat_ && f.nb_samples > 0;
}

int Decoder::decodeNext(bool convert, juce::AudioBuffer<float>* out) {
    if (state_ == nullptr || state_->finished) return 0;
    auto& s = *state_;
    if (!s.pending && (!receiveFrame() || !acceptFrame())) {
        s.finished = true;
        av_frame_unref(s.frame);
        return 0;
    }
    s.pending = false;
    const int samples = s.frame->nb_samples;

    if (convert) {
        if (s.swr == nullptr) {
            // Same layout and rate on both sides: a pure sample-format conversion,
            // no remixing and no delay.
            const int made =
                swr_alloc_set_opts2(&s.swr, &s.frame->ch_layout, AV_SAMPLE_FMT_FLTP, sampleRate_, &s.frame->ch_layout,
                                    static_cast<AVSampleFormat>(s.frame->format), sampleRate_, 0, nullptr);
            if (made < 0 || swr_init(s.swr) < 0) {
                swr_free(&s.swr);
                s.finished = true;
                return 0;
            }
        }
        out->setSize(channels_, samples, false, false, true);
        uint8_t* planes[kMaxChannels] = {};
        for (int ch = 0; ch < channels_; ++ch) planes[ch] = reinterpret_cast<uint8_t*>(out->getWritePointer(ch));
        const int converted =
            swr_convert(s.swr, planes, samples, const_cast<const uint8_t**>(s.frame->extended_data), samples);
        if (converted != samples) {
            s.finished = true;
            return 0;
        }
    }
    av_frame_unref(s.frame);
    return samples;
}

} // namespace oq::ffmpeg
