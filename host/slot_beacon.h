// What the host needs of its slot beacon: the file in the slots folder
// through which the assistant finds this instance and sends it load
// requests. The host owns one when a message manager existed at its
// construction; the beacon that writes the file implements this interface.
#pragma once

#include <optional>

#include <juce_graphics/juce_graphics.h>

namespace oq::slots {

class Beacon {
  public:
    virtual ~Beacon() = default;
    // The DAW's track name and colour (nothing when the DAW gives none); the
    // beacon rewrites its slot file at its next tick. Any thread.
    virtual void setTrack(std::optional<juce::String> name, std::optional<juce::Colour> colour) = 0;
};

} // namespace oq::slots
