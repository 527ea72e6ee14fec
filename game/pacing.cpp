// The pacing delay of the play loop, as passes of a count and their time.
#include "game/pacing.h"

#include <algorithm>

#include "console/random.h"

namespace dunvik {

PaceSettings PaceSettings::forSpeed(int percent) {
    PaceSettings pace;
    const auto scale = [percent](Nanoseconds d) { return d * 100 / percent; };
    pace.tickWork = scale(pace.tickWork);
    pace.pass = scale(pace.pass);
    // Slower play shows each picture longer; faster play cannot show it for less than a frame.
    pace.shownFrame = std::max(pace.shownFrame, scale(pace.shownFrame));
    return pace;
}

int pacingPasses(int skill, float score) {
    const float threshold = static_cast<float>((4 - skill) * 5000);
    if (score > threshold) return 0;
    const int distance = roundToInt(threshold - score);
    const int stride = roundToInt(static_cast<float>((skill + 2) * (skill + 2)));
    if (distance < 1) return 0;
    return (distance - 1) / stride + 1;
}

Nanoseconds tickDuration(const PaceSettings& pace, int skill, float score) {
    return pace.tickWork + pace.pass * pacingPasses(skill, score);
}

Nanoseconds stopLoopStep(const PaceSettings& pace, int skill, float score) {
    return std::max(tickDuration(pace, skill, score) / 2, pace.shownFrame);
}

Nanoseconds blastAnimation(const PaceSettings& pace, int skill, float score) {
    return std::min(kBlastPictures * pace.shownFrame, tickDuration(pace, skill, score) * 3 / 2);
}

}  // namespace dunvik
