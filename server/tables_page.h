// The score server's own pages: the tables of every skill, all time and today's board.
#pragma once

#include <string>
#include <vector>

#include "server/score_store.h"

namespace dunvik::scores {

struct SkillTables {
    int skill = 1;
    std::vector<RankedGame> allTime;
    std::vector<RankedGame> today;
    // The best games whose demos declare another speed than 100, each ranked on its speed's own
    // table: a replay proves the keys give the score, not the pace they were played at.
    std::vector<RankedGame> otherSpeeds;
    std::vector<RankedGame> live;       // played live, followed by the server as they were played
    std::vector<RankedGame> liveToday;  // of them, today's live board
};

// A live run being played now, as the page lists it.
struct RunUnderWay {
    std::int64_t id = 0;
    std::string name;
    int skill = 0;
    double score = 0;
    double level = 0;
    bool watchable = true;  // a run of today's live daily board is watched once the day is over
};

// The page of the tables, each game with a Watch link to the game's page replaying it; the
// runs under way, each with its Watch link, above them.
std::string tablesPage(const std::vector<SkillTables>& tables, const std::string& today,
                       bool canWatch, const std::vector<RunUnderWay>& underWay = {});
// The page's style sheet, served from the same origin so the page needs no inline style.
const std::string& tablesStyle();

// Text made safe inside HTML, attributes included.
std::string escapeHtml(const std::string& text);
// The path that opens the game's page replaying a game's demo.
std::string watchPath(std::int64_t id);
std::string demoPath(std::int64_t id);
// How a display is named in the tables: colour, grey (no colour) or monochrome.
const char* displayName(const VerifiedGame& game);
const char* skillName(int skill);
// A score or level as the game shows it: whole numbers without a fraction.
std::string numberText(double value);

}  // namespace dunvik::scores
