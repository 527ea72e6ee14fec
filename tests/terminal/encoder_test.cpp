// The cursor addresses the encoder sends, whether it keeps them whole or in a row's and a
// column's parts.
#include "console/terminal/encoder.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <string>

#include "console/terminal/capabilities.h"

namespace dunvik {
namespace {

// Each address, from a cursor of unknown place (so that nothing shorter than an address will
// do), is the terminal's own cup for that cell, inside the blocks learnt and outside them.
TEST(Encoder, EveryCursorAddressIsTheTerminalsOwn) {
    struct Case {
        const char* type;
        const char* how;
    };
    const Case cases[] = {
        {"xterm-256color", "CSI row ; column H: a row's part, then a column's"},
        {"adm3a", "the row and the column as characters: parts too"},
        {"hp2621", "the column before the row: kept whole"},
    };
    constexpr int kLines = 30;
    constexpr int kColumns = 100;
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + c.how);
        int status = 0;
        ASSERT_EQ(setupterm(c.type, null, &status), OK);
        {
            const Capabilities caps;
            ASSERT_NE(caps.cup, nullptr);
            Encoder encoder(caps);
            encoder.layout(kLines, kColumns, false);
            encoder.learnAddresses(2, 10, 25, 80);
            encoder.learnAddresses(2, 5, 25, 40);
            int wrong = 0;
            for (int row = 0; row < kLines; ++row) {
                for (int column = 0; column < kColumns; ++column) {
                    if (row == 0 && column == 0) continue;  // home may be shorter
                    const std::string expected = withParameters(caps.cup, row, column);
                    std::string sent;
                    encoder.move(Cursor{}, row, column, sent);
                    const std::size_t weighed = encoder.routeBytes(Cursor{}, row, column);
                    if (sent != expected || weighed != expected.size()) {
                        if (++wrong <= 3) {
                            ADD_FAILURE()
                                << "at " << row << ", " << column << ": sent " << sent.size()
                                << " bytes, weighed " << weighed << ", cup has " << expected.size();
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        del_curterm(cur_term);
    }
    close(null);
}

}  // namespace
}  // namespace dunvik
