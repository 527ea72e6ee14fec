// The encoder's tables of moves, worked out for a size.
#include "console/terminal/encoder.h"

#include <utility>

namespace dunvik {

// Has to run before any move is asked for, and again when the size changes, as the tables are
// indexed by row, column and distance.
void Encoder::layout(int lines, int columns, bool lineFeedKeepsColumn) {
    lines_ = lines;
    columns_ = columns;
    // One slot more than the width, so that a distance indexes its entry directly; slot 0 stays
    // empty.
    across_.assign(static_cast<std::size_t>(columns) + 1, {});
    back_.assign(static_cast<std::size_t>(columns) + 1, {});
    down_.assign(static_cast<std::size_t>(lines) + 1, {});
    up_.assign(static_cast<std::size_t>(lines) + 1, {});
    toColumn_.assign(static_cast<std::size_t>(columns), {});
    // Offsets and text are dropped together: an offset kept from the old size would point into
    // text that is gone.
    addressAt_.assign(static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns), 0);
    addressText_.clear();
    addressSizes_.assign(static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns), 0);
    shortestAddress_ = withParameters(caps_.cup, 0, 0).size();
    toRow_.assign(static_cast<std::size_t>(lines), {});
    // Where the terminal's line feed also returns to column 0, a plain "\n" cannot serve as a move
    // straight down. newLine_ may still use it, since it starts from column 0 anyway.
    const bool lineFeedDown = caps_.cud1 != "\n" || lineFeedKeepsColumn;
    for (int n = 1; n <= columns; ++n) {
        across_[static_cast<std::size_t>(n)] =
            shorter(withParameters(caps_.cuf, n), repeated(caps_.cuf1, n));
        back_[static_cast<std::size_t>(n)] =
            shorter(withParameters(caps_.cub, n), repeated(caps_.cub1, n));
    }
    for (int n = 1; n <= lines; ++n) {
        down_[static_cast<std::size_t>(n)] =
            shorter(withParameters(caps_.cud, n), lineFeedDown ? repeated(caps_.cud1, n) : "");
        up_[static_cast<std::size_t>(n)] =
            shorter(withParameters(caps_.cuu, n), repeated(caps_.cuu1, n));
    }
    for (int x = 0; x < columns; ++x)
        toColumn_[static_cast<std::size_t>(x)] = withParameters(caps_.hpa, x);
    for (int y = 0; y < lines; ++y)
        toRow_[static_cast<std::size_t>(y)] = withParameters(caps_.vpa, y);
    // To the start of the next line: a newline, or a return and a line feed.
    newLine_ =
        shorter(caps_.nel, caps_.cr.empty() || caps_.cud1.empty() ? "" : caps_.cr + caps_.cud1);
    // Runs last, once the strings are settled. wayBytes counts an empty string as kImpossible's 64
    // bytes, so a missing move loses the weighing.
    for (auto [sizes, ways] : {std::pair{&acrossBytes_, &across_},
                               {&backBytes_, &back_},
                               {&downBytes_, &down_},
                               {&upBytes_, &up_},
                               {&toColumnBytes_, &toColumn_},
                               {&toRowBytes_, &toRow_}}) {
        sizes->clear();
        for (const std::string& text : *ways) sizes->push_back(wayBytes(text));
    }
}

void Encoder::learnAddresses(int top, int left, int rows, int columns) const {
    // Most addresses are as long as the shortest or a digit or two longer.
    addressText_.reserve(addressText_.size() +
                         static_cast<std::size_t>(rows * columns) * (shortestAddress_ + 2));
    for (int row = top; row < top + rows; ++row) {
        // Called only to fill the cache; the block must lie within the size given to layout.
        for (int column = left; column < left + columns; ++column) addressText(row, column);
    }
}

std::string Encoder::repeated(const std::string& unit, int n) {
    // Empty means no such way, so past eight steps only the parameterised form is left.
    if (unit.empty() || n > 8) return {};
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

std::string Encoder::shorter(std::string a, std::string b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // A tie keeps a. Going back 3 with a one-byte cub1 takes 3 bytes against 4 for "\e[3D", so b
    // wins; going back 4 ties and the parameterised form stays.
    return b.size() < a.size() ? b : a;
}

}  // namespace dunvik
