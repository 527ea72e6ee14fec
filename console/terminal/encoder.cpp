// The encoder's tables of moves, worked out for a size.
#include "console/terminal/encoder.h"

#include <utility>

namespace dunvik {

void Encoder::layout(int lines, int columns, bool lineFeedKeepsColumn) {
    lines_ = lines;
    columns_ = columns;
    for (MoveTable* table : {&across_, &back_, &down_, &up_, &toColumn_, &toRow_}) table->clear();
    // None by no distance.
    for (MoveTable* table : {&across_, &back_, &down_, &up_}) table->push({});
    addressAt_.clear();
    addressAt_.shrink_to_fit();
    addressSizes_.clear();
    addressSizes_.shrink_to_fit();
    addressText_.clear();
    addressText_.shrink_to_fit();
    composedBlocks_.clear();
    partsFound_ = findParts();
    shortestAddress_ = withParameters(caps_.cup, 0, 0).size();
    const bool lineFeedDown = caps_.cud1 != "\n" || lineFeedKeepsColumn;
    for (int n = 1; n <= columns; ++n) {
        across_.push(shorter(withParameters(caps_.cuf, n), repeated(caps_.cuf1, n)));
        back_.push(shorter(withParameters(caps_.cub, n), repeated(caps_.cub1, n)));
    }
    for (int n = 1; n <= lines; ++n) {
        down_.push(
            shorter(withParameters(caps_.cud, n), lineFeedDown ? repeated(caps_.cud1, n) : ""));
        up_.push(shorter(withParameters(caps_.cuu, n), repeated(caps_.cuu1, n)));
    }
    for (int x = 0; x < columns; ++x) toColumn_.push(withParameters(caps_.hpa, x));
    for (int y = 0; y < lines; ++y) toRow_.push(withParameters(caps_.vpa, y));
    // To the start of the next line: a newline, or a return and a line feed.
    newLine_ =
        shorter(caps_.nel, caps_.cr.empty() || caps_.cud1.empty() ? "" : caps_.cr + caps_.cud1);
    for (auto [sizes, ways] : {std::pair{&acrossBytes_, &across_},
                               {&backBytes_, &back_},
                               {&downBytes_, &down_},
                               {&upBytes_, &up_},
                               {&toColumnBytes_, &toColumn_},
                               {&toRowBytes_, &toRow_}}) {
        ways->shrink();
        sizes->clear();
        for (std::size_t i = 0; i < ways->size(); ++i) sizes->push_back(wayBytes((*ways)[i]));
    }
}

bool Encoder::findParts() {
    partsText_.clear();
    partAt_.clear();
    if (caps_.cup == nullptr || lines_ < 1 || columns_ < 1) return false;
    // The columns' parts: what the addresses on the first row have after all they share.
    std::vector<std::string> firstRow;
    firstRow.reserve(static_cast<std::size_t>(columns_));
    for (int column = 0; column < columns_; ++column)
        firstRow.push_back(withParameters(caps_.cup, 0, column));
    std::size_t shared = firstRow[0].size();
    for (const std::string& text : firstRow) {
        shared = std::min(shared, text.size());
        while (shared > 0 && text.compare(0, shared, firstRow[0], 0, shared) != 0) --shared;
    }
    const std::string_view firstColumn = std::string_view(firstRow[0]).substr(shared);
    // The rows' parts: the address of each row's first cell, less its column's part.
    partAt_.push_back(0);
    for (int row = 0; row < lines_; ++row) {
        const std::string text = withParameters(caps_.cup, row, 0);
        if (!text.ends_with(firstColumn)) return false;
        partsText_.append(text, 0, text.size() - firstColumn.size());
        partAt_.push_back(static_cast<std::uint32_t>(partsText_.size()));
    }
    for (const std::string& text : firstRow) {
        partsText_.append(text, shared);
        partAt_.push_back(static_cast<std::uint32_t>(partsText_.size()));
    }
    partsText_.shrink_to_fit();
    return true;
}

void Encoder::learnAddresses(int top, int left, int rows, int columns) const {
    // The parts hold for a block only where every address in it is its row's and its column's
    // parts put together; the addresses are checked once here, so that play never runs
    // terminfo's formatting.
    bool partsHold = partsFound_;
    for (int row = top; partsHold && row < top + rows; ++row) {
        for (int column = left; partsHold && column < left + columns; ++column) {
            const std::string text = withParameters(caps_.cup, row, column);
            const std::string_view rowText = rowPart(row);
            const std::string_view columnText = columnPart(column);
            partsHold = !text.empty() && text.size() < kImpossible.size() &&
                        text.size() == rowText.size() + columnText.size() &&
                        text.starts_with(rowText) && text.ends_with(columnText);
        }
    }
    if (partsHold) {
        composedBlocks_.push_back(Block{top, left, rows, columns});
        return;
    }
    // Most addresses are as long as the shortest or a digit or two longer.
    addressText_.reserve(addressText_.size() +
                         static_cast<std::size_t>(rows * columns) * (shortestAddress_ + 2));
    for (int row = top; row < top + rows; ++row) {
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
