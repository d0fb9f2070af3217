/*
 * Turns the sample rate into per-sample decay factors, nearer 1 at higher rates.
 */
#include "runtime/output_stage.h"

#include "maths/fm.h"

namespace oq {

void OutputStage::prepare(double sampleRate) {
    dcCoef_ = lanes::both(1.0 - 31.41592653589793 / sampleRate);
    limiterRelease_ = fm::exp(-1.0 / (0.08 * sampleRate));
}

} // namespace oq
