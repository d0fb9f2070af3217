// state_save and state_load: the page's session state, kept by the
// processor in the DAW project (OrquiloProcessor::keepUiState). Both run on
// the message thread and answer at once.
#include "bridge.h"
#include "natives.h"
#include "orquilo_processor.h"

namespace oq {

namespace {

constexpr const char* kTooLarge = "This session is too large to keep in the DAW project.";
constexpr const char* kUnreadable = "This session can't be kept in the DAW project.";

juce::var stateSave(OrquiloProcessor& processor, const juce::var& state) {
    switch (processor.keepUiState(state)) {
    case OrquiloProcessor::UiStateChange::tooLarge:
        return errorVar(kTooLarge);
    case OrquiloProcessor::UiStateChange::unreadable:
        return errorVar(kUnreadable);
    case OrquiloProcessor::UiStateChange::stored:
    case OrquiloProcessor::UiStateChange::unchanged:
        break;
    }
    return okVar();
}

} // namespace

void registerStateNatives(Bridge& bridge) {
    bridge.add("state_save", [&bridge](const Bridge::Args& args, Bridge::Reply reply) {
        reply(stateSave(bridge.processor, arg(args, 0)));
    });
    bridge.add("state_load",
               [&bridge](const Bridge::Args&, Bridge::Reply reply) { reply(bridge.processor.uiState()); });
}

} // namespace oq
