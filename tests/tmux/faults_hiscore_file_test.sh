#!/usr/bin/env bash
# A high-score file the game cannot use. One it can neither open nor create stops the program
# before anything is drawn: one line on stderr naming the file and the reason, status 1, the
# terminal untouched and no file created or changed. One that opens but takes no save
# (/dev/full) stops the program at the save, the terminal given back before the message. A link
# to a file not there yet is followed: the file is created where the link points.
source "$(dirname "$0")/lib.sh"

# Permissions do not hold for root: the game then runs as nobody, from a copy it can execute.
as_player=()
if [ "$(id -u)" = 0 ]; then
    player_group=$(id -gn nobody)
    as_player=(setpriv --reuid=nobody --regid="$player_group" --clear-groups)
    give_to_player() { chown -R "nobody:$player_group" "$@"; }
else
    give_to_player() { :; }
fi
cp "$DUNVIK" "$WORK/dunvik"
chmod 755 "$WORK" "$WORK/dunvik"
GAME=$WORK/dunvik

# Every name, type, mode, size, link target, time and content under a folder.
snapshot() {
    (cd "$1" && find . -printf '%p %y %m %s %l %T@\n' | sort &&
        find . -type f -readable -exec md5sum {} + | sort)
}

# Runs the game in a fresh folder of its own, set up by a function, as the player.
run_in_case() {
    local name=$1 setup=$2
    shift 2
    CASE=$WORK/case-$name
    mkdir "$CASE"
    (cd "$CASE" && "$setup")
    give_to_player "$CASE"
    snapshot "$CASE" > "$WORK/snapshot.before"
    type_line "cd $CASE"
    run_tracked "${as_player[@]}" "$GAME" "$@"
}

some_scores() { write_negative_scores scores.dvk; }

directory() { mkdir scores.dvk; }
unreadable() { some_scores && chmod 200 scores.dvk; }
read_only() { some_scores && chmod 444 scores.dvk; }
locked_folder() { mkdir locked && chmod 555 locked; }
link_to_missing_folder() { ln -s missing/scores.dvk scores.dvk; }
link_loop() { ln -s other.dvk scores.dvk && ln -s scores.dvk other.dvk; }

start_shell
start_pane_log

# name | set-up | the file given | the reason in the message
cases="directory|directory|scores.dvk|Is a directory
unreadable|unreadable|scores.dvk|Permission denied
read-only|read_only|scores.dvk|Permission denied
missing-in-read-only-folder|locked_folder|locked/scores.dvk|Permission denied
link-to-missing-folder|link_to_missing_folder|scores.dvk|No such file or directory
link-loop|link_loop|scores.dvk|Too many levels of symbolic links"

while IFS='|' read -r name setup file reason; do
    run_in_case "$name" "$setup" --mute --hiscore "$file"
    expect_exit 1
    game_output > "$WORK/said"
    printf 'dunvik: cannot open the high-score file %s: %s\r\n' "$file" "$reason" > "$WORK/want"
    cmp -s "$WORK/said" "$WORK/want" ||
        fail "$name: the terminal was sent $(od -c "$WORK/said" | head -5), not the message alone"
    wait_for '^\$ *$' 10
    expect_terminal_normal "$name"
    snapshot "$CASE" > "$WORK/snapshot.after"
    diff "$WORK/snapshot.before" "$WORK/snapshot.after" > "$WORK/changes" ||
        fail "$name: files were created or changed: $(cat "$WORK/changes")"
done <<< "$cases"

# A link to a file that is not there yet, in a folder that is: the file is created through the
# link and takes the save; the link stays a link, and only the record run appears beside it.
link_to_new_file() { mkdir saved && ln -s saved/best.dvk scores.dvk; }
run_in_case link-to-new-file link_to_new_file --mute --speed 400 --seed 3 --hiscore scores.dvk
reach skill
[ -L "$CASE/scores.dvk" ] || fail "the link was replaced"
[ -f "$CASE/saved/best.dvk" ] && [ ! -s "$CASE/saved/best.dvk" ] ||
    fail "the file was not created empty where the link points"
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
keys '*'
wait_text 'GAME OVER - PRESS' 60
keys x
expect_exit_restored 0
[ -L "$CASE/scores.dvk" ] || fail "the save replaced the link"
[ "$(stat -c %s "$CASE/saved/best.dvk")" = 128 ] || fail "the save did not write 128 bytes"
record=$(od -An -tx1 -N10 "$CASE/saved/best.dvk" | tr -d ' \n')
[[ $record =~ ^[0-9a-f]{4}[0-7][0-9a-f][0-9a-f]{2}202020202020$ && ${record:6:2} != 00 ]] ||
    fail "skill 1's record is $record, not a score above 0"
[ "$(tail -c +11 "$CASE/saved/best.dvk" | tr -d '\0' | wc -c)" = 0 ] ||
    fail "the bytes past skill 1's record are not all zero"
[ "$(cd "$CASE" && find . | sort | tr '\n' ' ')" = ". ./HISCORE-1.demo ./saved ./saved/best.dvk ./scores.dvk " ] ||
    fail "other files appeared: $(cd "$CASE" && find .)"

# A device that opens but is always full: the game plays, and the save of its best score fails.
# The terminal is given back first, then one line names the file, the reason and the score.
nothing() { :; }
run_in_case full-device nothing --mute --speed 400 --seed 3 --hiscore /dev/full
reach play
keys '*'
expect_exit 1
wait_for '^\$ *$' 10
expect_terminal_normal "full device"
game_output > "$WORK/said"
perl -0777 -ne '
    /\A(.*)(dunvik: cannot save the high score to \/dev\/full: No space left on device \(the new best score of skill 1 was [1-9][0-9]*\))\r\n\z/s
        or exit 1;
    my $before = $1;
    $before =~ /\e\[\?1049h/ or exit 2;             # the game had its own screen
    $before =~ /\e\[\?1049l(?!.*\e\[\?1049h)/s or exit 3;  # and gave it up before the message
    $before =~ /\e\[\?25h/ or exit 4;               # the cursor shown again
' "$WORK/said" || fail "full device: the terminal was sent (exit $?) ... $(tail -c 300 "$WORK/said" | od -c | tail -8)"
snapshot "$CASE" > "$WORK/snapshot.after"
diff "$WORK/snapshot.before" "$WORK/snapshot.after" > "$WORK/changes" ||
    fail "full device: files were created: $(cat "$WORK/changes")"

echo "high-score file faults: ok"
