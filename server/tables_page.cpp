// The tables page.
#include "server/tables_page.h"

#include <cmath>
#include <cstdio>

namespace dunvik::scores {

// Escapes both kinds of quote, so the result fits in element text and in quoted attributes. Each
// character is looked at once, so an ampersand written here is not escaped again; bytes of
// multi-byte characters pass through unchanged.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string demoPath(std::int64_t id) {
    return "/api/games/" + std::to_string(id) + "/demo";
}

// For id 42 this gives /play/?replay=/api/games/42/demo.
std::string watchPath(std::int64_t id) {
    return "/play/?replay=" + demoPath(id);
}

// A non-zero colOffset decides first, whatever colour says.
const char* displayName(const VerifiedGame& game) {
    if (game.colOffset != 0) return "monochrome";
    return game.colour ? "colour" : "grey";
}

// Each value other than 1 and 2 reads as Advanced, so a caller with a doubtful skill must check
// the range itself, as the list of runs under way does.
const char* skillName(int skill) {
    switch (skill) {
        case 1:
            return "Beginner";
        case 2:
            return "Intermediate";
        default:
            return "Advanced";
    }
}

std::string numberText(double value) {
    char text[64];
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%g", value);
    }
    return text;
}

namespace {

// Cuts off the part of a second and does not split out hours: 754321 ms gives 12:34 and 3725000 ms
// gives 62:05.
std::string clockText(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Builds one table in the order of the games given. The flag daily picks which rank is shown,
// speeds adds a column, and canWatch counts only when links is set.
std::string table(const char* title, const std::vector<RankedGame>& games, bool daily,
                  bool canWatch, bool speeds = false, bool links = true) {
    std::string html = "<h3>" + std::string(title) + "</h3>\n";
    if (games.empty()) return html + "<p class=\"none\">No games yet.</p>\n";
    html += std::string("<table>\n<tr><th>#</th>") + (speeds ? "<th>Speed</th>" : "") +
            "<th>Name</th><th>Score</th><th>Level</th><th>Time</th><th>Display</th><th></th>"
            "</tr>\n";
    for (const RankedGame& g : games) {
        // A daily table shows the day's rank and falls back to the overall one when that is unset.
        html +=
            "<tr><td>" + std::to_string(daily ? g.dailyRank.value_or(g.rank) : g.rank) + "</td>";
        if (speeds) html += "<td class=\"n\">" + std::to_string(g.game.speed) + " %</td>";
        html += "<td>" + escapeHtml(g.name) + "</td><td class=\"n\">" + numberText(g.game.score) +
                "</td><td class=\"n\">" + numberText(g.game.level) + "</td><td class=\"n\">" +
                clockText(g.game.playedMs) + "</td><td>" + displayName(g.game) + "</td><td>";
        // The last cell is closed empty rather than left out, so the row still matches the header.
        if (!links) {
            html += "</td></tr>\n";
            continue;
        }
        if (canWatch) html += "<a href=\"" + escapeHtml(watchPath(g.id)) + "\">Watch</a> ";
        html += "<a href=\"" + escapeHtml(demoPath(g.id)) + "\">Demo</a></td></tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

// Puts the games being played now first, when there are some, then one section per skill with its
// live tables ahead of the replayed ones. Ranks and order come from the caller; nothing is sorted
// here.
std::string tablesPage(const std::vector<SkillTables>& tables, const std::string& today,
                       bool canWatch, const std::vector<RunUnderWay>& underWay) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>DUNVIK scores</title>\n<link rel=\"stylesheet\" href=\"/tables.css\">\n"
        "</head>\n<body>\n<h1>DUNVIK scores</h1>\n<p>Every game here was replayed by the server "
        "from its demo; only what the replay showed is ranked, and one play holds one place "
        "however its demo is edited.";
    if (canWatch) html += " <a href=\"/play/\">Play</a>.";
    html +=
        "</p>\n<p>A replay proves that the keys give the score, not the pace they were played "
        "at: these tables are of games at the normal speed as their demos declare it, and a game "
        "whose demo declares another speed ranks apart, on its own speed's table. Only a live "
        "table, of games the server saw played, vouches for the pace.</p>\n";
    if (!underWay.empty()) {
        html +=
            "<h2>Played now</h2>\n<table>\n<tr><th>Name</th><th>Skill</th><th>Score</th>"
            "<th>Level</th><th></th></tr>\n";
        for (const RunUnderWay& r : underWay) {
            // Outside 1 to 3 the cell stays blank, where skillName alone would say Advanced.
            html += "<tr><td>" + escapeHtml(r.name) + "</td><td>" +
                    (r.skill >= 1 && r.skill <= 3 ? skillName(r.skill) : "") +
                    "</td><td class=\"n\">" + numberText(r.score) + "</td><td class=\"n\">" +
                    numberText(r.level) + "</td><td>";
            if (r.watchable) {
                html += "<a href=\"/watch/" + std::to_string(r.id) + "\">Watch</a>";
            }
            html += "</td></tr>\n";
        }
        html += "</table>\n";
    }
    for (const SkillTables& t : tables) {
        html += "<section>\n<h2>" + std::string(skillName(t.skill)) + "</h2>\n";
        // With links false these rows get neither a Watch nor a Demo link, so canWatch has no
        // effect on them.
        html += table("Played live", t.live, false, canWatch, false, false);
        // The temporary title lives until the call ends, and table() copies it into its result, so
        // passing c_str() is enough.
        html += table(("Played live, today's board, " + today).c_str(), t.liveToday, true, canWatch,
                      false, false);
        html += "<p class=\"group\">Replayed (a replay proves the score, not the pace)</p>\n";
        html += table("All time", t.allTime, false, canWatch);
        html += table(("Today's board, " + today).c_str(), t.today, true, canWatch);
        // The ranks belong to different boards, so they can repeat: the best games at 50 and at
        // 200 percent both show 1. The speed column tells them apart.
        html += table("At other speeds, each ranked on its speed's table", t.otherSpeeds, false,
                      canWatch, true);
        html += "</section>\n";
    }
    return html + "</body>\n</html>\n";
}

const std::string& tablesStyle() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes that first construction thread-safe.
    static const std::string kStyle =
        "body { background: #000; color: #aaa; font: 15px/1.4 sans-serif; margin: 1em 2em; }\n"
        "h1, h2 { color: #ff5; } h3 { color: #5ff; margin-bottom: 0.3em; }\n"
        "section { display: inline-block; vertical-align: top; margin-right: 3em; }\n"
        "table { border-collapse: collapse; } td, th { padding: 0.1em 0.6em; text-align: left; }\n"
        "td.n { text-align: right; } th { color: #fff; } a { color: #55f; }\n"
        ".none { color: #555; } .group { color: #fff; margin: 1em 0 0; }\n";
    return kStyle;
}

}  // namespace dunvik::scores
