// The number format of the screen: sign or space, up to 7 significant digits, a space.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "console/text_screen.h"

namespace dunvik {

std::string formatNumber(float value) {
    if (value == 0.0f || std::isnan(value)) return " 0 ";
    std::string text = value < 0 ? "-" : " ";
    // A whole number of up to 7 digits (a score, every tick) prints as its digits.
    const float size = std::fabs(value);
    if (size < 1e7f && size == std::trunc(size)) {
        char whole[8];
        const auto end = std::to_chars(whole, whole + sizeof whole, static_cast<long>(size)).ptr;
        text.append(whole, end);
        text += ' ';
        return text;
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.7G", static_cast<double>(std::fabs(value)));
    std::string body = digits;
    // No leading zero before the point: 0.5 prints as .5.
    if (body.size() > 1 && body[0] == '0' && body[1] == '.') body.erase(0, 1);
    text += body;
    text += ' ';
    return text;
}

}  // namespace dunvik
