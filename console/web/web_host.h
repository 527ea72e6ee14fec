// The page as the browser back-end's host: the calls into page.js, and its wake-ups through
// Asyncify.
#pragma once

#include "console/web/web_platform.h"

namespace dunvik {

class BrowserHost : public PageHost {
public:
    Nanoseconds now() override;
    void sleep(std::optional<Nanoseconds> deadline) override;
    void show(const std::vector<Pixel>& pixels,
              const std::vector<PixelPainter::Rect>& changes) override;
    void paused(bool on) override;
    void tone(const ScheduledTone& tone, Nanoseconds now) override;
};

}  // namespace dunvik
