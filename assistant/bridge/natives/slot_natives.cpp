// slots_list and slots_load: the instrument and effect instances on this
// computer, and load requests to them, through the shared slots folder
// (slot_requests.h). Both answer at once, on the message thread: a listing
// reads only small files, each without blocking.
#include "bridge.h"
#include "natives.h"
#include "slot_requests.h"

#include "net/slot_files.h"
#include "net/slots.h"

namespace oq {

void registerSlotNatives(Bridge& bridge) {
    bridge.add("slots_list", [](const Bridge::Args&, Bridge::Reply reply) {
        reply(listSlots(oq::slots::dir(), juce::Time::currentTimeMillis()));
    });

    // Every refusal is the one sentence: a malformed id, a missing beacon
    // and a failed write are not told apart. A malformed id is refused
    // before the folder is touched.
    bridge.add("slots_load", [](const Bridge::Args& args, Bridge::Reply reply) {
        const juce::String id = arg(args, 0).toString();
        const juce::String req = oq::slots::isSlotId(id) ? requestLoad(oq::slots::dir(), id, arg(args, 1)) : "";
        reply(req.isEmpty() ? errorVar("That plugin slot is gone") : obj({{"ok", true}, {"req", req}}));
    });
}

} // namespace oq
