// The identity of a game, from the text of what its run played.
#include "server/game_identity.h"

#include "app/headless_replay.h"
#include "server/upload.h"

namespace dunvik::scores {

std::string gameIdentity(std::string_view playText) {
    return sha256Hex(playText);
}

std::optional<DemoPlays> replayStoredDemo(const std::string& text) {
    const Result<DemoRecording> demo = parseDemo(text, "demo");
    if (!demo) return std::nullopt;
    const HeadlessRun run = replayHeadless(demo.value());
    // A failure discards even the games finished before it, so the caller gets the whole demo's
    // identities or nothing.
    if (!run.failure.empty()) return std::nullopt;
    DemoPlays plays;
    plays.speed = demo.value().speedPercent;
    for (std::size_t i = 0; i < run.play.games(); ++i) {
        plays.identities.push_back(gameIdentity(run.play.gameText(i)));
    }
    return plays;
}

std::string joinedIdentities(const std::vector<std::string>& identities) {
    std::string out;
    // The space goes in only once out holds text, so the first identity has none before it.
    for (const std::string& id : identities) out += (out.empty() ? "" : " ") + id;
    return out;
}

std::vector<std::string> splitIdentities(std::string_view joined) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < joined.size()) {
        // Past the last space find gives npos, which min cuts to the size: in "ab cd" the second
        // piece runs from 3 to 5, then at becomes 6 and the loop ends.
        const std::size_t space = std::min(joined.find(' ', at), joined.size());
        // Doubled or leading spaces make empty pieces, which are skipped.
        if (space > at) out.emplace_back(joined.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

}  // namespace dunvik::scores
