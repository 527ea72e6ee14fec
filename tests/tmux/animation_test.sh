#!/usr/bin/env bash
# The animations reach the terminal: every star of a blast and the blank after it, and many
# frames of the capture's flashing, in what a replay sends the terminal at the game's pace.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# Colour, skill 1, one step up, a blast at the cell above; an enemy catches the player soon after.
DEMO=$(readlink -f "$(dirname "$0")/blast_and_capture.demo")

start_shell
start_pane_log
run_game_tracked --mute --replay "$DEMO"
wait_until 60 test -s "$WORK/rc" || fail "the replay did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"
game_output > "$WORK/sent"

# The banner holds six stars; the blast's seven come on top, one for each frame, since the
# terminal is sent a star again only after the blank between two frames was shown.
stars=$(tr -cd '*' < "$WORK/sent" | wc -c)
[ "$stars" -ge 13 ] || fail "$((stars - 6)) of the blast's 7 stars reached the terminal"

# Nothing else on these screens uses the line-drawing characters. The horizontal single and
# double lines also fill the right half of a cell on this 40-column screen, so they are not
# counted; one frame in 41 shows a full block, the brick glyph, which is not counted either.
sparks=$(perl -CSD -0777 -ne 'my $n = () = /[\x{2502}-\x{254F}\x{2551}-\x{257F}]/g; print $n' "$WORK/sent")
[ "$sparks" -ge 25 ] || fail "only $sparks frames of the capture reached the terminal"
echo "animation: ok ($((stars - 6)) stars, $sparks capture frames)"
