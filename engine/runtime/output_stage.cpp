#include "runtime/output_stage.h"

#include <algorithm>
#include <cmath>

#include "maths/fm.h"

namespace oq {

void OutputStage::prepare(double sampleRate) {
    dcCoef_ = 1.0 - 31.41592653589793 / sampleRate;
    limiterRelease_ = fm::exp(-1.0 / (0.08 * sampleRate));
}

void OutputStage::reset() {
    xPrevL_ = xPrevR_ = yPrevL_ = yPrevR_ = 0.0;
    limiterEnv_ = 0.0;
}

namespace {

bool guard(double& x) {
    if (std::isnan(x) || x > OutputStage::kBadLimit || x < -OutputStage::kBadLimit) {
        x = 0.0;
        return false;
    }
    return true;
}

double dcBlock(double x, double& xPrev, double& yPrev, double coef) {
    const double y = coef * yPrev + (x - xPrev);
    xPrev = x;
    yPrev = std::fabs(y) < 1e-30 ? 0.0 : y;
    return y;
}

} // namespace

bool OutputStage::process(double l, double r, float& outL, float& outR) {
    if (!guard(l) || !guard(r)) {
        // A bad sample is a fault upstream: it leaves as silence and takes
        // the filter memory with it, so nothing of it rings on.
        reset();
        outL = outR = 0.0f;
        return false;
    }
    const double yl = dcBlock(l, xPrevL_, yPrevL_, dcCoef_);
    const double yr = dcBlock(r, xPrevR_, yPrevR_, dcCoef_);
    limiterEnv_ = std::max(limiterEnv_ * limiterRelease_, std::max(std::fabs(yl), std::fabs(yr)));
    const double gain = limiterEnv_ > kThreshold ? kThreshold / limiterEnv_ : 1.0;
    outL = static_cast<float>(std::clamp(yl * gain, -kCeiling, kCeiling));
    outR = static_cast<float>(std::clamp(yr * gain, -kCeiling, kCeiling));
    return true;
}

} // namespace oq
