// The calls into the page's script.
#include "console/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <type_traits>

// jsWait returns through Asyncify once the page calls its wake-up (a key, the pause) or the
// timeout passes; a negative timeout waits for the wake-up alone.
EM_JS(void, jsWait, (double milliseconds), {
    return Asyncify.handleSleep(function(wakeUp) { Module.page.sleep(milliseconds, wakeUp); });
});
// The rectangles are four ints each: x, y, width, height.
EM_JS(void, jsShow, (const void* pixels, const int* rects, int count),
      { Module.page.show(pixels, rects, count); });
EM_JS(void, jsTone, (double startMs, double endMs, int hz, double nowMs),
      { Module.page.tone(startMs, endMs, hz, nowMs); });
EM_JS(void, jsPaused, (int paused), { Module.page.paused(paused != 0); });

namespace dunvik {

namespace {
double toMilliseconds(Nanoseconds t) {
    return static_cast<double>(t.count()) / 1e6;
}
}  // namespace

Nanoseconds BrowserHost::now() {
    return Nanoseconds{static_cast<long long>(emscripten_get_now() * 1e6)};
}

void BrowserHost::sleep(std::optional<Nanoseconds> deadline) {
    jsWait(deadline ? std::max(0.0, toMilliseconds(*deadline - now())) : -1.0);
}

static_assert(sizeof(PixelPainter::Rect) == 4 * sizeof(int) &&
              std::is_standard_layout_v<PixelPainter::Rect>);

void BrowserHost::show(const std::vector<Pixel>& pixels,
                       const std::vector<PixelPainter::Rect>& changes) {
    jsShow(pixels.data(), reinterpret_cast<const int*>(changes.data()),
           static_cast<int>(changes.size()));
}

void BrowserHost::paused(bool on) {
    jsPaused(on ? 1 : 0);
}

void BrowserHost::tone(const ScheduledTone& tone, Nanoseconds now) {
    jsTone(toMilliseconds(tone.start), toMilliseconds(tone.end), tone.frequencyHz,
           toMilliseconds(now));
}

}  // namespace dunvik
