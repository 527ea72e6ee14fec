#!/usr/bin/env bash
# The animations reach the terminal: every star of a blast and the blank after it, and many
# frames of the capture's flashing, in what a replay sends the terminal at the game's pace. At
# the fastest speed too, where a frame's pace is far shorter than a terminal frame.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# Colour, skill 1, one step up, a blast at the cell above; an enemy catches the player soon after.
DEMO=$(readlink -f "$(dirname "$0")/blast_and_capture.demo")

start_shell
start_pane_log
for speed in 100 400; do
    # A replay keeps the speed its recording names, so each speed gets a copy that names it.
    sed "/^seed /a speed $speed" "$DEMO" > "$WORK/at-$speed.demo"
    run_game_tracked --mute --replay "$WORK/at-$speed.demo"
    wait_text 'END OF DEMO' 60
    keys Space
    wait_until 10 test -s "$WORK/rc" || fail "the replay at speed $speed did not end"
    [ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc") at speed $speed"
    game_output > "$WORK/sent"

    # The banner holds six stars; the blast's seven come on top, one for each frame, since the
    # terminal is sent a star again only after the blank between two frames was shown.
    stars=$(tr -cd '*' < "$WORK/sent" | wc -c)
    [ "$stars" -ge 13 ] ||
        fail "$((stars - 6)) of the blast's 7 stars reached the terminal at speed $speed"

    # Nothing else on these screens uses the line-drawing characters. The horizontal single and
    # double lines also fill the right half of a cell on this 40-column screen, so they are not
    # counted; one frame in 41 shows a full block, the brick glyph, which is not counted either.
    # Four times as fast, the flashing lasts a few terminal frames only.
    # The note at the end stands in a box: four corners and two sides on each of its 3 lines.
    sparks=$(perl -CSD -0777 -ne 'my $n = () = /[\x{2502}-\x{254F}\x{2551}-\x{257F}]/g; print $n - 10' "$WORK/sent")
    least=$((speed == 100 ? 25 : 5))
    [ "$sparks" -ge "$least" ] ||
        fail "only $sparks frames of the capture reached the terminal at speed $speed"
    echo "speed $speed: $((stars - 6)) stars, $sparks capture frames"
done
echo "animation: ok"
