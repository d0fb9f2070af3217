/*
 * Gives node types neutral defaults to inherit, so that a type with no latency, note handling or
 * end of its own need only write process.
 */
#include "dsp/node.h"

namespace oq {

Node::~Node() = default;
void Node::prepare(double rate) {
    sampleRate = rate;
}
int Node::latency() const {
    return 0;
}
void Node::reset() {}
void Node::noteOn() {}
void Node::noteOff() {}
bool Node::hearsNoteOff() const {
    return false;
}
void Node::tick(const TickInfo&) {}
void Node::processGroup(Node* const* group, const Stretch* stretches, int n) {
    for (int i = 0; i < n; ++i) group[i]->process(stretches[i].first, stretches[i].count);
}
bool Node::finished() const {
    return false;
}
bool Node::finishedBy(int) const {
    // Ignores the offset: the answer describes the present state.
    return finished();
}
float Node::level() const {
    return 0.0f;
}

} // namespace oq
