// Maker functions of the node classes, one per class. Each class lives in an
// unnamed namespace in its own file; only the factory's table calls these.
#pragma once

#include <memory>

#include "dsp/node.h"

namespace oq::nodes {

std::unique_ptr<Node> makeOsc();
std::unique_ptr<Node> makeNoise();
std::unique_ptr<Node> makeSampler();
std::unique_ptr<Node> makeAdsr();
std::unique_ptr<Node> makeLfo();
std::unique_ptr<Node> makeSvf();
std::unique_ptr<Node> makeEq();
std::unique_ptr<Node> makeSaturate();
std::unique_ptr<Node> makeChorus();
std::unique_ptr<Node> makeDelay();
std::unique_ptr<Node> makeReverb();
std::unique_ptr<Node> makeGain();
std::unique_ptr<Node> makeMix();
std::unique_ptr<Node> makeWidth();

// Sets the in-voice flag when `node` is an LFO; returns false otherwise.
bool setLfoInVoice(Node* node);

} // namespace oq::nodes
