/*
 * Fills a caller's format manager with JUCE's basic set of readers.
 */
#include "host/audio_formats.h"

namespace oqhost {

void registerAudioFormats(juce::AudioFormatManager& manager) {
    manager.registerBasicFormats();
}

} // namespace oqhost
