// JUCE's message manager and friends for every test of this binary; nothing
// dispatches its queue, so timers only run when a test calls them by hand.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace {

class JuceEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce_.reset(); }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment());

} // namespace
