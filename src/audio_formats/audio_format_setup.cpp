/*
 * Fills a format manager with the basic formats, then adds FFmpeg's, not as the default.
 */
#include "audio_format_setup.h"

#include "ffmpeg_audio_format.h"

namespace oq {

void registerAudioFormats(juce::AudioFormatManager& manager) {
    manager.registerBasicFormats();
    manager.registerFormat(new FfmpegAudioFormat(), false);
}

} // namespace oq
