// Cursor moves and attribute changes for the terminal in force, the shortest its capabilities
// allow.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/capabilities.h"
#include "console/terminal/looks.h"

namespace dunvik {

// The ink of a blank cell does not matter: only its background shows.
inline constexpr std::int16_t kAnyInk = -2;

// The blank form of a look: a space that shows only the background.
inline Look blankOf(const Look& look) {
    return Look{kAnyInk, look.reverse ? look.foreground : look.background, false, false, false,
                true};
}

// Whether a cell drawn with the attributes in force looks as wanted.
inline bool fits(const Look& current, const Look& wanted) {
    if (wanted.foreground != kAnyInk) return current == wanted;
    return current.background == wanted.background && !current.reverse && !current.underline;
}

// The cursor's place; -1 where it is not known (after a write into the last column, say).
struct Cursor {
    int row = -1;
    int column = -1;
};

// What the terminal holds between writes: the attributes in force and the cursor.
struct Pen {
    Look look;
    bool lookKnown = false;
    Cursor cursor;
};

// Where encoded bytes go: into a frame, or, while orders of cells are only being weighed, into
// the count alone.
struct Sink {
    std::string* text = nullptr;
    std::size_t size = 0;
    void add(std::string_view piece) {
        size += piece.size();
        if (text != nullptr) text->append(piece);
    }
};

// Moves by distance or by place, their texts one after another in one string.
class MoveTable {
public:
    void clear() {
        text_.clear();
        at_.assign(1, 0);
    }
    void push(std::string_view move) {
        text_ += move;
        at_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    void shrink() {
        text_.shrink_to_fit();
        at_.shrink_to_fit();
    }
    std::size_t size() const { return at_.size() - 1; }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(text_).substr(at_[i], at_[i + 1] - at_[i]);
    }

private:
    std::string text_;
    std::vector<std::uint32_t> at_{0};
};

// Cursor moves and attribute changes as the terminal's capabilities spell them, shortest first.
class Encoder {
public:
    explicit Encoder(const Capabilities& caps) : caps_(caps) {}

    // A move in up to four pieces of the tables below, or a cursor address, put together only
    // once chosen.
    struct Way {
        std::array<std::string_view, 4> pieces{};
        std::size_t bytes = 0;  // what the move sends
        bool address = false;
        std::size_t size() const { return bytes; }
    };

    // The way to (row, column) as the terminal gets it.
    void addTo(const Way& way, int row, int column, Sink& out) const {
        if (way.address) {
            addAddress(row, column, out);
            return;
        }
        for (const std::string_view piece : way.pieces) {
            if (piece.data() != nullptr) out.add(piece);
        }
    }

    void layout(int lines, int columns, bool lineFeedKeepsColumn);

    // Works out the cursor addresses of a block of cells at once: those of the picture, so that
    // play never runs terminfo's formatting, which costs more than a whole frame.
    void learnAddresses(int top, int left, int rows, int columns) const;

    // The size of route(from, row, column), worked out from the sizes of the pieces alone.
    std::size_t routeBytes(const Cursor& from, int row, int column) const {
        std::size_t best = kImpossible.size();
        if (from.row >= 0 && from.column >= 0) {
            best = verticalBytes(from.row, row) + horizontalBytes(from.column, column);
            if (row > from.row && !newLine_.empty()) {
                best = std::min(best, newLine_.size() + verticalBytes(from.row + 1, row) +
                                          horizontalBytes(0, column));
            }
        }
        if (best > shortestAddress_) best = std::min(best, addressBytes(row, column));
        if (row == 0 && column == 0 && !caps_.home.empty())
            best = std::min(best, caps_.home.size());
        return best;
    }

    // The shortest way from the cursor to (row, column), added to out.
    void move(const Cursor& from, int row, int column, std::string& out) const {
        Sink sink{&out};
        addTo(route(from, row, column), row, column, sink);
    }

    // The shortest way from the cursor to (row, column).
    Way route(const Cursor& from, int row, int column) const {
        Way best = way(kImpossible);
        if (from.row >= 0 && from.column >= 0) {
            best = join(vertical(from.row, row), horizontal(from.column, column));
            if (row > from.row && !newLine_.empty() &&
                newLine_.size() + verticalBytes(from.row + 1, row) + horizontalBytes(0, column) <
                    best.size()) {
                best =
                    join(join(piece(newLine_), vertical(from.row + 1, row)), horizontal(0, column));
            }
        }
        // No address is shorter than that of the first cell, so a move as short needs none.
        if (best.size() > shortestAddress_) {
            best = shorter(Way{{}, addressBytes(row, column), true}, best);
        }
        if (row == 0 && column == 0 && !caps_.home.empty()) best = shorter(best, piece(caps_.home));
        return best;
    }

    // The attributes wanted, from those in force; updates the pen.
    void restyle(Pen& pen, const Look& wanted, Sink& out) const {
        Look target = wanted;
        if (wanted.foreground == kAnyInk) {
            if (pen.lookKnown && fits(pen.look, wanted)) return;
            // Keep the ink and boldness in force where they can stay.
            target.foreground = pen.lookKnown && !pen.look.reverse ? pen.look.foreground : -1;
            target.bold = pen.lookKnown && !pen.look.reverse && pen.look.bold;
            target.dim = pen.lookKnown && !pen.look.reverse && pen.look.dim;
            target.underline = false;
        } else if (pen.lookKnown && pen.look == wanted) {
            return;
        }
        target.blank = false;
        Look now = pen.look;
        now.blank = false;
        const bool reset = !pen.lookKnown || (now.bold && !target.bold) ||
                           (now.dim && !target.dim) || (now.underline && !target.underline) ||
                           (now.reverse && !target.reverse) ||
                           (now.foreground >= 0 && target.foreground < 0) ||
                           (now.background >= 0 && target.background < 0);
        if (reset) {
            out.add(caps_.sgr0);
            now = Look{};
        }
        if (target.bold && !now.bold) out.add(caps_.bold);
        if (target.dim && !now.dim) out.add(caps_.dim);
        if (target.underline && !now.underline) out.add(caps_.underline);
        if (target.reverse && !now.reverse) out.add(caps_.reverse);
        if (target.foreground >= 0 && target.foreground != now.foreground) {
            out.add(caps_.foreground(target.foreground));
        }
        if (target.background >= 0 && target.background != now.background) {
            out.add(caps_.background(target.background));
        }
        pen.look = target;
        pen.lookKnown = true;
    }

    const Capabilities& caps() const { return caps_; }

private:
    static std::string repeated(const std::string& unit, int n);
    // The shorter of two ways, an empty one counting as none.
    static std::string shorter(std::string a, std::string b);

    static Way shorter(const Way& a, const Way& b) { return b.size() < a.size() ? b : a; }
    static Way join(const Way& a, const Way& b) {
        Way way = a;
        std::size_t at = 0;
        while (at < way.pieces.size() && way.pieces[at].data() != nullptr) ++at;
        for (const std::string_view piece : b.pieces) {
            if (piece.data() != nullptr && at < way.pieces.size()) {
                way.pieces[at++] = piece;
                way.bytes += piece.size();
            }
        }
        return way;
    }
    static Way piece(std::string_view text) { return Way{{text}, text.size()}; }
    // One capability string as a way; kImpossible where the terminal has none.
    static Way way(std::string_view text) {
        return piece(text.empty() ? std::string_view(kImpossible) : text);
    }

    // Whether the address of (row, column) is its row's part and its column's part, as found
    // for each block of cells learnAddresses has checked.
    bool composed(int row, int column) const {
        for (const Block& block : composedBlocks_) {
            if (row >= block.top && row < block.top + block.rows && column >= block.left &&
                column < block.left + block.columns) {
                return true;
            }
        }
        return false;
    }
    std::string_view part(std::size_t index) const {
        return std::string_view(partsText_)
            .substr(partAt_[index], partAt_[index + 1] - partAt_[index]);
    }
    std::string_view rowPart(int row) const { return part(static_cast<std::size_t>(row)); }
    std::string_view columnPart(int column) const {
        return part(static_cast<std::size_t>(lines_ + column));
    }
    void addAddress(int row, int column, Sink& out) const {
        if (composed(row, column)) {
            out.add(rowPart(row));
            out.add(columnPart(column));
        } else {
            out.add(addressText(row, column));
        }
    }
    // The cursor address of (row, column) where it is not composed; kImpossible where the
    // terminal has none. Each is worked out once and kept until the size changes.
    std::string_view addressText(int row, int column) const {
        if (addressAt_.empty()) {
            addressAt_.assign(static_cast<std::size_t>(lines_) * static_cast<std::size_t>(columns_),
                              0);
            addressSizes_.assign(addressAt_.size(), 0);
        }
        const auto cell = static_cast<std::size_t>(row * columns_ + column);
        std::uint32_t& at = addressAt_[cell];
        std::uint8_t& size = addressSizes_[cell];
        if (at == 0) {
            const std::string text = withParameters(caps_.cup, row, column);
            // None that long is real; its size plus one must fit in a byte.
            const bool usable = !text.empty() && text.size() < kImpossible.size();
            const std::string& kept = usable ? text : kImpossible;
            at = static_cast<std::uint32_t>(addressText_.size()) + 1;
            size = static_cast<std::uint8_t>(kept.size() + 1);
            addressText_ += kept;
        }
        return std::string_view(addressText_).substr(at - 1, size - 1U);
    }
    std::size_t addressBytes(int row, int column) const {
        if (composed(row, column)) return rowPart(row).size() + columnPart(column).size();
        return addressText(row, column).size();
    }
    // Splits the addresses into a part for each row and one for each column, where the
    // terminal's cup puts them together so; false where it does not.
    bool findParts();
    static std::uint8_t wayBytes(std::string_view text) {
        return static_cast<std::uint8_t>(way(text).size());
    }
    std::size_t verticalBytes(int from, int to) const {
        if (from == to) return 0;
        return std::min(to > from ? downBytes_[static_cast<std::size_t>(to - from)]
                                  : upBytes_[static_cast<std::size_t>(from - to)],
                        toRowBytes_[static_cast<std::size_t>(to)]);
    }
    std::size_t horizontalBytes(int from, int to) const {
        if (from == to) return 0;
        std::size_t best = std::min(to > from ? acrossBytes_[static_cast<std::size_t>(to - from)]
                                              : backBytes_[static_cast<std::size_t>(from - to)],
                                    toColumnBytes_[static_cast<std::size_t>(to)]);
        if (!caps_.cr.empty()) {
            best = std::min<std::size_t>(
                best, to == 0 ? caps_.cr.size()
                              : caps_.cr.size() + acrossBytes_[static_cast<std::size_t>(to)]);
        }
        return best;
    }

    // The shorter of the two ways along a column or a line, the relative one when they tie,
    // chosen by the sizes alone.
    Way vertical(int from, int to) const {
        if (from == to) return {};
        const auto n = static_cast<std::size_t>(to > from ? to - from : from - to);
        const auto at = static_cast<std::size_t>(to);
        if (toRowBytes_[at] < (to > from ? downBytes_[n] : upBytes_[n])) return way(toRow_[at]);
        return way(to > from ? down_[n] : up_[n]);
    }
    Way horizontal(int from, int to) const {
        if (from == to) return {};
        const auto n = static_cast<std::size_t>(to > from ? to - from : from - to);
        const auto at = static_cast<std::size_t>(to);
        const std::size_t relative = to > from ? acrossBytes_[n] : backBytes_[n];
        const bool absolute = toColumnBytes_[at] < relative;
        const std::size_t bytes = absolute ? toColumnBytes_[at] : relative;
        // Or a return, then across.
        if (!caps_.cr.empty() && caps_.cr.size() + (to == 0 ? 0 : acrossBytes_[at]) < bytes) {
            return to == 0 ? way(caps_.cr) : join(way(caps_.cr), way(across_[at]));
        }
        if (absolute) return way(toColumn_[at]);
        return way(to > from ? across_[n] : back_[n]);
    }

    // Longer than any real move, so that it never wins.
    inline static const std::string kImpossible = std::string(64, '?');

    const Capabilities& caps_;
    int lines_ = 0;
    int columns_ = 0;
    MoveTable across_, back_, down_, up_, toColumn_, toRow_;
    // The sizes of those moves as ways (kImpossible's where there is none), for weighing.
    std::vector<std::uint8_t> acrossBytes_, backBytes_, downBytes_, upBytes_, toColumnBytes_,
        toRowBytes_;
    // Where the cursor address of a cell is its row's part followed by its column's part (as
    // with ANSI's CSI row ; column H), only the parts are kept: the rows', then the columns',
    // each from partAt_[i] to partAt_[i + 1] in partsText_.
    struct Block {
        int top = 0;
        int left = 0;
        int rows = 0;
        int columns = 0;
    };
    bool partsFound_ = false;
    std::string partsText_;
    std::vector<std::uint32_t> partAt_;
    mutable std::vector<Block> composedBlocks_;
    // Other cursor addresses, by cell: where each starts in addressText_, plus one, and its size
    // plus one; 0 while not known yet. Empty until one is needed.
    mutable std::vector<std::uint32_t> addressAt_;
    mutable std::vector<std::uint8_t> addressSizes_;
    mutable std::string addressText_;
    std::size_t shortestAddress_ = 0;
    std::string newLine_;
};

}  // namespace dunvik
