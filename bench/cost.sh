#!/usr/bin/env bash
# What it costs to run DUNVIK, measured on the real binary in a real terminal (tmux), against its
# goals, against a floor program doing the same visible work, and next to five terminal games
# that Debian packages, each measured the same way in the same run:
#   - CPU, per cent of one core, from the nanoseconds each thread ran (/proc/PID/task/*/schedstat);
#   - wakes: voluntary + involuntary context switches (/proc/PID/task/*/status);
#   - the bytes the terminal receives (tmux pipe-pane), a second and a tick;
#   - the bytes of the first screen, and the time from exec to its first visible character;
#   - the game's own memory, Anonymous in /proc/PID/smaps_rollup, and whether ALSA is mapped.
# Each state (a prompt, play with no key, play with keys, DUNVIK's game-over screen) is measured
# over COST_WINDOWS windows of COST_SECONDS each and shown as min / median / max. Play windows
# hold steady play only: a window lies inside one stretch of play with the same lives shown,
# away from its ends, so deaths, game-over screens and restarts stay out of it. Keys go in only
# while the screen shows play; after a game over each game is restarted through its own menus.
#
# The floor of a game in a state is a bare C program (cost_probe floor) run in the same
# terminal: it wakes once a tick at the game's tick rate, writes the game's bytes a tick from the
# game's own output in one write, and reads the same keys at its ticks (keys do not wake it). It
# is what the game's visible work costs at least; each game's CPU and wakes are also given as a ratio to it.
#
# Every game runs alone, one after another, in a private tmux server (its socket in a temporary
# folder) of 80 x 25; pacman4console refuses fewer than 32 rows and gets 80 x 32.
#
# Usage: bench/cost.sh [DUNVIK_BINARY]      (default build/dunvik)
# Settings: COST_SECONDS (4) a window, COST_WINDOWS (5, at least 3) windows a state,
# COST_GAMEOVERS (3) DUNVIK game overs to see, COST_STARTS (5) starts for the first screen,
# COST_KEY_MS (150) between keys, COST_GAMES (all five; "none" for DUNVIK alone).
# Needs tmux, perl, a C compiler and the games pacman4console, ninvaders, nsnake, moon-buggy and
# bastet (`make cost` installs them); a game that is missing is left out.
set -uo pipefail
export LC_ALL=C.UTF-8
unset TMUX

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
GAME=${1:-$root/build/dunvik}
WINDOW=${COST_SECONDS:-4}
WINDOWS=${COST_WINDOWS:-5}
GAMEOVERS=${COST_GAMEOVERS:-3}
STARTS=${COST_STARTS:-5}
KEY_MS=${COST_KEY_MS:-150}
SAMPLE_MS=50     # a look at the screen and the process in play
PROMPT_SAMPLE_MS=250
BURST_GAP_MS=40  # output closer than this to the chunk before belongs to the same frame

# The goals, from the least the same work needs.
GOAL_BYTES_KEYS=45
GOAL_BYTES_IDLE=26
GOAL_FIRST_BYTES=600
GOAL_WAKES=8          # a second in play, plus one a key
GOAL_CPU_KEYS=0.08
GOAL_CPU_PROMPT=0.0005  # shows as 0.000 %
GOAL_CAPTURE_WAKES=10
GOAL_ANON_KB=300

OTHERS=(pacman4console ninvaders nsnake moon-buggy bastet)
SCORE_FILES=(/var/games/moon-buggy/mbscore /var/games/bastet.scores2)

die() {
    echo "cost: $*" >&2
    exit 1
}

case $GAME in /*) ;; *) GAME=$PWD/$GAME ;; esac
[ -x "$GAME" ] || die "no game binary at $GAME (run make build, or give its path)"
[[ $WINDOW =~ ^[0-9]+$ && $WINDOW -ge 1 ]] || die "COST_SECONDS must be a whole number of seconds, at least 1"
[[ $WINDOWS =~ ^[0-9]+$ && $WINDOWS -ge 3 ]] || die "COST_WINDOWS must be at least 3"
[[ $GAMEOVERS =~ ^[0-9]+$ && $GAMEOVERS -ge 1 ]] || die "COST_GAMEOVERS must be at least 1"
[[ $STARTS =~ ^[0-9]+$ && $STARTS -ge 1 ]] || die "COST_STARTS must be at least 1"
[[ $KEY_MS =~ ^[0-9]+$ && $KEY_MS -ge $SAMPLE_MS ]] || die "COST_KEY_MS must be at least $SAMPLE_MS"
command -v tmux > /dev/null || die "tmux is missing"
command -v perl > /dev/null || die "perl is missing"
command -v cc > /dev/null || die "a C compiler (cc) is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/dunvik-cost.XXXXXX")
mkdir -p "$work/home" "$work/saved"
servers=()

cleanup() {
    local server file saved
    for server in "${servers[@]}"; do tm "$server" kill-server 2> /dev/null; done
    # The comparison games write their score tables under /var/games: put them back as found.
    for file in "${SCORE_FILES[@]}"; do
        saved=$work/saved/$(basename "$file")
        if [ -f "$saved" ] && ! cmp -s "$saved" "$file"; then cat "$saved" > "$file"; fi
    done
    [ -n "${COST_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for file in "${SCORE_FILES[@]}"; do
    if [ -f "$file" ]; then cp -p "$file" "$work/saved/"; fi
done

probe=$work/cost_probe
cc -O2 -o "$probe" "$here/cost_probe.c" || die "cannot build cost_probe"
windows_tool=("perl" "$here/cost_windows.pl")

# Best scores far out of reach, so that every DUNVIK game over is the same plain one (no record
# to celebrate): 2^23 for each skill level, in the game's file format.
printf '\000\000\000\230      \000\000\000\230      \000\000\000\230      ' > "$work/HISCORE.dvk"

cat > "$work/tmux.conf" << 'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -g history-limit 100
EOF

# ---------------------------------------------------------------------------------------------
# The games, how each is started and kept playing. Screens are matched with their spaces taken
# out, as extended regular expressions.
#   G_SIZE     the terminal, columns x rows
#   G_FIRST    the first screen
#   G_PROMPTS  "LABEL|SCREEN|KEY": each prompt in turn, measured, then left with KEY
#   G_TO_PLAY  the key that then starts play, if one is needed
#   G_PLAY     what the screen shows in play; G_OVER a game-over screen (or, for the others, any
#              screen between games)
#   G_SIG      a pattern whose first group is the lives shown: a window never spans a change
#   G_TRIM     seconds kept off each end of a stretch of play (a death, a restart, an animation)
#   G_KEYS     the key pattern in play, one key every COST_KEY_MS, round and round
#   G_RULES    "SCREEN KEY[,KEY]": what to press when a screen other than play shows
#   G_SCORE    a pattern whose first group is the score shown
#   G_TICKS    how the game's tick rate is found: pace (DUNVIK's pace at skill 1 and the score
#              shown: the frames the terminal receives are no count of ticks, as a tick that
#              changes nothing sends nothing and a blink sends frames between ticks), wakes
#              (its voluntary wakes in play with no key: a loop that sleeps once a tick) or
#              writes (its write calls: a busy loop that never sleeps)

game_setup() {
    G_PROMPTS=()
    G_TO_PLAY=
    G_SIG=
    G_SCORE=
    G_TRIM=1
    G_RULES=()
    G_OVER_HOLD=1
    case $1 in
        dunvik)
            G_SIZE=80x25
            G_CMD=("$GAME" --mute --seed 1 --hiscore "$work/HISCORE.dvk")
            G_FIRST='DOYOUWANTCOLOR\?\(Y/N\)'
            G_PROMPTS=('colour question|DOYOUWANTCOLOR\?\(Y/N\)|y' 'skill prompt|ENTERSKILLLEVEL|1')
            G_PLAY='SCORE.*TIME'
            G_OVER='GAMEOVER-PRESS'
            G_SIG='SCORE-?[0-9.E+]*(☻*)HIGH'
            G_SCORE='SCORE(-?[0-9.E+]+)'
            G_TRIM=2.5
            G_KEYS=(Right Left)
            G_RULES=('GAMEOVER-PRESS Enter' 'ENTERSKILLLEVEL 1')
            G_OVER_HOLD=$((WINDOW + 2))
            G_TICKS=pace
            G_HOW="colour question, y, skill prompt, 1; play: Right/Left; game over: Enter, 1"
            ;;
        pacman4console)
            G_SIZE=80x32
            G_CMD=(/usr/games/pacman4console)
            G_FIRST='Pressanykey'
            G_TO_PLAY=Space
            G_PLAY='Score:'
            G_OVER='GameOver|Pressanykey'
            G_SIG=$'\n(C*)\nLevel:'
            G_TRIM=2
            G_KEYS=(Right Left)
            G_RULES=('anyotherkey Space' 'Pressanykey Space')
            G_TICKS=writes
            G_HOW="needs 32 rows; 'Press any key' starts play by itself after a few seconds, so no prompt; Space; play: Right/Left; game over: Space"
            ;;
        ninvaders)
            G_SIZE=80x25
            G_CMD=(/usr/games/ninvaders)
            G_FIRST='PressSPACEtostart'
            G_PROMPTS=('title|PressSPACEtostart|Space')
            G_PLAY='Lives:'
            G_OVER='PressSPACEtostart|GAMEOVER'
            G_KEYS=(Right Left)
            G_RULES=('PressSPACEtostart Space')
            G_TICKS=wakes
            G_HOW="title, Space; play: Right/Left; game over (back to the title): Space"
            ;;
        nsnake)
            G_SIZE=80x25
            G_CMD=(/usr/games/nsnake)
            G_FIRST='MainMenu'
            G_PROMPTS=('main menu|MainMenu|Enter')
            G_PLAY='Hi-Score'
            G_OVER='Retry\?|MainMenu'
            local direction
            G_KEYS=()
            for direction in Down Right Up Left; do
                for _ in $(seq 12); do G_KEYS+=("$direction"); done
            done
            G_RULES=('Retry\? Enter' 'MainMenu Enter')
            G_TICKS=wakes
            G_HOW="main menu, Enter (Arcade Mode); play: about 1.8 s each of Down, Right, Up, Left, a square (it cannot reverse); with no key the snake waits; game over: Enter (Retry? Yes)"
            ;;
        moon-buggy)
            G_SIZE=80x25
            G_CMD=(/usr/games/moon-buggy)
            G_FIRST='startgame'
            G_PROMPTS=('title|startgame|y')
            G_PLAY='jump'
            G_OVER='continue|newgame|GAMEOVER|startgame'
            G_SIG='lives:([0-9]+)'
            G_KEYS=(Space a)
            G_RULES=('continue y' 'newgame y' 'startgame y')
            G_TICKS=wakes
            G_HOW="title, y; play: Space (jump) and a (laser) alternating (arrows do nothing); a crash or a game over: y"
            ;;
        bastet)
            G_SIZE=80x25
            G_CMD=(/usr/games/bastet)
            G_FIRST='Play!\(normalversion\)'
            G_PROMPTS=('menu|Play!\(normalversion\)|Enter')
            G_PLAY='Lines:'
            G_OVER='Play!\(normal|enteryourname|Tryagain|difficulty'
            G_KEYS=(Right Left)
            G_RULES=('enteryourname x,Enter' 'Tryagain Enter' 'difficulty Enter' 'Play!\(normal Enter')
            G_TICKS=wakes
            G_HOW="menu, Enter (normal version); play: Right/Left; game over: Enter through the score list and the menu"
            ;;
    esac
}

# ---------------------------------------------------------------------------------------------
# tmux, the screen and the process

tm() {
    local server=$1
    shift
    tmux -S "$work/$server.socket" -f "$work/tmux.conf" "$@"
}

now_ms() { now=$((${EPOCHREALTIME/./} / 1000)); }

sleep_ms() {
    local ms=$1
    ((ms > 0)) || return 0
    local seconds
    printf -v seconds '%d.%03d' $((ms / 1000)) $((ms % 1000))
    sleep "$seconds"
}

# Starts COMMAND... in tmux SERVER at SIZE, its files in DIR and its output tapped; sets pid.
launch() {
    local server=$1 dir=$2 size=$3
    shift 3
    mkdir -p "$dir"
    rm -f "$dir"/{go,pid,stamp,log,raw,ready}
    local width=${size%x*} height=${size#*x} command
    command="exec $(printf '%q ' "$probe" launch "$dir/go" "$dir/pid" "$dir/stamp" "$@")"
    servers+=("$server")
    HOME=$work/home tm "$server" new-session -d -x "$width" -y "$height" -s game "$command" ||
        return 1
    tm "$server" pipe-pane -t game -o "exec $(printf '%q ' "$probe" tap "$dir/log" "$dir/raw" "$dir/ready")" ||
        return 1
    local tries=0
    until [ -e "$dir/ready" ] && [ -s "$dir/pid" ]; do
        ((++tries < 500)) || return 1
        sleep 0.01
    done
    touch "$dir/go"
    pid=$(< "$dir/pid")
}

screen=
read_screen() {
    screen=$(tm "$1" capture-pane -p -t game 2> /dev/null) || return 1
    screen=${screen// /}
}

wait_for_screen() {
    local server=$1 regex=$2 limit=$(($3 * 1000)) start
    now_ms
    start=$now
    while :; do
        read_screen "$server" && [[ $screen =~ $regex ]] && return 0
        now_ms
        ((now - start < limit)) || return 1
        sleep 0.05
    done
}

send() {
    local server=$1 key
    local IFS=,
    for key in $2; do tm "$server" send-keys -t game "$key" 2> /dev/null; done
}

alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2> /dev/null; }

# The class of the screen in a state: p the state's own screen, o a game-over screen, m other.
classify() {
    local own=$1
    if [ -n "${G_OVER:-}" ] && [ "$own" = play ] && [[ $screen =~ $G_OVER ]]; then
        class=o
    elif [ "$own" = play ] && [[ $screen =~ $G_PLAY ]]; then
        class=p
    elif [ "$own" != play ] && [[ $screen =~ $own ]]; then
        class=p
    else
        class=m
    fi
    sig=-
    if [ -n "$G_SIG" ] && [[ $screen =~ $G_SIG ]]; then sig="x${BASH_REMATCH[1]}"; fi
    score=-
    if [ -n "$G_SCORE" ] && [[ $screen =~ $G_SCORE ]]; then score=${BASH_REMATCH[1]}; fi
}

# How many windows (of CLASS) the samples in FILE give so far.
window_count() {
    "${windows_tool[@]}" windows "$1" "$2" "$3" "$WINDOW" "$4" "$4" "$BURST_GAP_MS" | wc -l
}

# Samples SERVER's process in a state until it has given enough windows.
#   MODE      prompt (no key; the screen must match SCREEN), idle (play, no key) or keys (play,
#             the key pattern); floor-idle and floor-keys for the floor program (always "play")
#   OUT       the samples file; TAP the tap log
# Game overs are restarted through the rules; in idle mode DUNVIK waits at its game-over screen
# long enough for a window there, until it has seen COST_GAMEOVERS of them.
sample_state() {
    local server=$1 mode=$2 out=$3 tap=$4 screen_regex=${5:-play}
    local period=$SAMPLE_MS own=play trim=$G_TRIM
    case $mode in prompt) period=$PROMPT_SAMPLE_MS own=$screen_regex trim=0.5 ;; floor-*) trim=0.5 ;; esac
    : > "$out"
    : > "$out.anon"
    : > "$out.presses"
    local start next_key=0 next_check next prev_screen="" changed nonplay_since=-1 last_press=0
    local key_index=0 keys hold overs=0 limit
    limit=$((WINDOWS * WINDOW * 6 + 60))
    now_ms
    start=$now
    next=$now
    next_check=$((now + 2000))
    while :; do
        alive "$pid" || return 1
        if [[ $mode == floor-* ]]; then
            class=p sig=- changed=0 score=-
        else
            read_screen "$server" || return 1
            classify "$own"
            changed=0
            [ "$screen" != "$prev_screen" ] && changed=1
            prev_screen=$screen
        fi
        local stats
        stats=$("$probe" sample "$pid") || return 1
        now_ms
        keys=0
        if [[ $mode == *keys ]] && [ "$class" = p ] && ((now >= next_key)); then
            send "$server" "${G_KEYS[key_index % ${#G_KEYS[@]}]}"
            key_index=$((key_index + 1))
            keys=1
            next_key=$((next_key + KEY_MS > now ? next_key + KEY_MS : now + KEY_MS))
        fi
        if [ "$class" = p ]; then
            nonplay_since=-1
        elif [ "$mode" = idle ] || [ "$mode" = keys ]; then
            ((nonplay_since < 0)) && nonplay_since=$now
            hold=700
            if [ "$class" = o ]; then
                hold=1000
                [ "$mode" = idle ] && ((overs < GAMEOVERS)) && hold=$((G_OVER_HOLD * 1000))
            fi
            if ((now - nonplay_since >= hold && now - last_press >= 1000)); then
                local rule
                for rule in "${G_RULES[@]}"; do
                    if [[ $screen =~ ${rule% *} ]]; then
                        [ "$class" = o ] && overs=$((overs + 1))
                        send "$server" "${rule##* }"
                        echo "${rule##* }" >> "$out.presses"
                        last_press=$now
                        break
                    fi
                done
            fi
        fi
        echo "$stats $class $sig $changed $keys $score" >> "$out"
        if ((now >= next_check)); then
            next_check=$((now + 2000))
            awk '/^Anonymous:/ { print $2 }' "/proc/$pid/smaps_rollup" >> "$out.anon" 2> /dev/null
            local enough=1
            (($(window_count "$out" "$tap" p "$trim") >= WINDOWS)) || enough=0
            if [ "$mode" = idle ] && [ "${G_OVER_HOLD}" -gt 1 ] && ((overs < GAMEOVERS)); then
                enough=0
            fi
            ((enough)) && return 0
            ((now - start < limit * 1000)) || return 0
        fi
        next=$((next + period))
        now_ms
        ((next < now)) && next=$now
        sleep_ms $((next - now))
    done
}

# The windows of a state, into DIR/LABEL.windows.
cut_windows() {
    local dir=$1 label=$2 tap=$3 trim=$4
    "${windows_tool[@]}" windows "$dir/$label.samples" "$tap" p "$WINDOW" "$trim" "$trim" \
        "$BURST_GAP_MS" > "$dir/$label.windows"
}

memory_of() {  # memory_of PID PREFIX: PREFIX_anon_kb and PREFIX_alsa into the result
    local anon alsa
    anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup" 2> /dev/null)
    alsa=no
    grep -q libasound "/proc/$1/maps" 2> /dev/null && alsa=yes
    echo "$2_anon_kb=${anon:-}"
    echo "$2_alsa=$alsa"
}

# ---------------------------------------------------------------------------------------------
# The first screen: the launcher stamps the monotonic clock just before exec, the tap stamps
# each chunk of output as tmux hands it on. The time is to the chunk carrying the first visible
# character; the bytes are all the terminal received by the time the first screen shows in full
# and the output has paused for 0.3 s (at most 3 s after it shows).

first_screen() {
    local server=$1 dir=$2 offset tries=0
    launch "$server" "$dir" "$G_SIZE" "${G_CMD[@]}" || return 1
    while :; do
        offset=$("$probe" visible "$dir/raw")
        ((offset >= 0)) && break
        ((++tries < 500)) || { tm "$server" kill-server 2> /dev/null; return 1; }
        sleep 0.01
    done
    wait_for_screen "$server" "$G_FIRST" 10 || { tm "$server" kill-server 2> /dev/null; return 1; }
    local size last=-1 quiet=0 waited=0
    while ((quiet < 6 && waited < 60)); do
        size=$(stat -c %s "$dir/raw")
        if [ "$size" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; fi
        last=$size
        waited=$((waited + 1))
        sleep 0.05
    done
    tm "$server" kill-server 2> /dev/null
    awk -v start="$(< "$dir/stamp")" -v offset="$offset" -v bytes="$last" '
        $2 > offset { printf "%.2f %d\n", ($1 - start) / 1e6, bytes; exit }
    ' "$dir/log"
}

stats_of() {  # stats_of COLUMN < numbers: "min median max", or empty
    awk -v c="$1" '{ print $c }' | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) exit
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            print v[1], m, v[NR]
        }'
}

measure_starts() {
    local name=$1 dir=$work/$1/start i
    game_setup "$name"
    mkdir -p "$dir"
    : > "$dir/samples"
    for ((i = 0; i < STARTS; ++i)); do
        first_screen "start-$name-$i" "$dir/$i" >> "$dir/samples" || echo "cost: first screen of $name not seen" >&2
    done
    {
        echo "first_ms='$(stats_of 1 < "$dir/samples")'"
        echo "first_bytes='$(stats_of 2 < "$dir/samples")'"
    } >> "$work/$name/result"
}

# Without --mute, on a machine with no sound device: ALSA is not to stay mapped.
sound_without_device() {
    local dir=$work/dunvik/sound
    if compgen -G '/dev/snd/pcm*' > /dev/null; then
        echo "nodevice_alsa='not measured: this machine has a sound device'" >> "$work/dunvik/result"
        return
    fi
    game_setup dunvik
    launch sound "$dir" "$G_SIZE" "$GAME" --seed 1 --hiscore "$work/HISCORE.dvk" || return
    wait_for_screen sound "$G_FIRST" 10
    sleep 1
    local alsa=no
    grep -q libasound "/proc/$pid/maps" 2> /dev/null && alsa=yes
    echo "nodevice_alsa=$alsa" >> "$work/dunvik/result"
    tm sound kill-server 2> /dev/null
}

# ---------------------------------------------------------------------------------------------
# One game through its states, in its own tmux server, then its floor.

drive() {
    local name=$1 server=play-$1 dir=$work/$1
    game_setup "$name"
    fail() {
        echo "error='$1'" >> "$dir/result"
        read_screen "$server" && printf '%s\n' "$screen" > "$dir/last-screen"
        tm "$server" kill-server 2> /dev/null
        return 1
    }
    launch "$server" "$dir/run" "$G_SIZE" "${G_CMD[@]}" || { fail "could not start"; return; }
    local tap=$dir/run/log
    wait_for_screen "$server" "$G_FIRST" 20 || { fail "its first screen did not show"; return; }
    local prompt index=0 label regex key
    for prompt in "${G_PROMPTS[@]}"; do
        index=$((index + 1))
        IFS='|' read -r label regex key <<< "$prompt"
        wait_for_screen "$server" "$regex" 20 || { fail "the $label did not show"; return; }
        sleep 1
        sample_state "$server" prompt "$dir/prompt$index.samples" "$tap" "$regex" ||
            { fail "it ended at the $label"; return; }
        cut_windows "$dir" "prompt$index" "$tap" 0.5
        echo "prompt${index}_label='$label'" >> "$dir/result"
        send "$server" "$key"
    done
    [ -n "$G_TO_PLAY" ] && send "$server" "$G_TO_PLAY"
    wait_for_screen "$server" "$G_PLAY" 20 || { fail "play did not start"; return; }
    sample_state "$server" idle "$dir/idle.samples" "$tap" || { fail "it ended in play"; return; }
    sample_state "$server" keys "$dir/keys.samples" "$tap" || { fail "it ended in play with keys"; return; }
    memory_of "$pid" game >> "$dir/result"
    cat "$dir/idle.samples.anon" "$dir/keys.samples.anon" "$dir"/prompt*.samples.anon > "$dir/anon" 2> /dev/null
    tm "$server" kill-server 2> /dev/null
    cut_windows "$dir" idle "$tap" "$G_TRIM"
    cut_windows "$dir" keys "$tap" "$G_TRIM"
    cat "$dir/idle.samples" "$dir/keys.samples" > "$dir/play.samples"
    "${windows_tool[@]}" windows "$dir/play.samples" "$tap" o "$WINDOW" 0.5 0.3 "$BURST_GAP_MS" > "$dir/over.windows"
    "${windows_tool[@]}" captures "$dir/play.samples" > "$dir/captures"
    floor "$name" idle
    floor "$name" keys
}

median_of() {  # median_of FILE COLUMN
    [ -s "$1" ] || return 0
    stats_of "$2" < "$1" | cut -d' ' -f2
}

# The tick rate of NAME in STATE, a second (see G_TICKS).
tick_rate() {
    local name=$1 state=$2 dir=$work/$1 ticks
    case $G_TICKS in
        # A tick at skill 1 and normal speed is 80 ms of work and 50 us for each pass of the
        # pacing count, whose passes fall with the score (game/pacing.h and game/pacing.cpp).
        pace)
            ticks=$(awk '$6 == "p" && $10 != "-" { print $10 }' "$dir/$state.samples" | stats_of 1 |
                cut -d' ' -f2 | awk '{
                    d = int(15000 - $1 + 0.5)
                    passes = ($1 > 15000 || d < 1) ? 0 : int((d - 1) / 9) + 1
                    printf "%.4f", 1e9 / (80e6 + 50e3 * passes)
                }')
            ;;
        writes) ticks=$(median_of "$dir/$state.windows" 7) ;;
        wakes)
            ticks=$(median_of "$dir/idle.windows" 8)
            [ -n "$ticks" ] || ticks=$(awk '{ print $8 - $6 }' "$dir/keys.windows" | stats_of 1 | cut -d' ' -f2)
            ;;
    esac
    awk -v t="${ticks:-0}" 'BEGIN { printf "%.3f", t < 0.2 ? 0.2 : t }'
}

# The floor of NAME in STATE: its tick rate and bytes a tick, from the game's own windows.
floor() {
    local name=$1 state=$2 dir=$work/$1 ticks bytes
    local windows=$dir/$state.windows
    [ -s "$windows" ] || return 0
    bytes=$(median_of "$windows" 4)
    ticks=$(tick_rate "$name" "$state")
    local tick_ns per_tick
    tick_ns=$(awk -v t="$ticks" 'BEGIN { printf "%d", 1e9 / t }')
    per_tick=$(awk -v b="${bytes:-0}" -v t="$ticks" 'BEGIN { printf "%.2f", b / t }')
    echo "${state}_ticks=$ticks" >> "$dir/result"
    echo "${state}_bytes_tick=$per_tick" >> "$dir/result"
    local server=floor-$name-$state fdir=$dir/floor-$state
    [ -s "$dir/run/raw" ] || return 0
    launch "$server" "$fdir" "$G_SIZE" "$probe" floor "$tick_ns" "$per_tick" "$dir/run/raw" || return 0
    sleep 1
    sample_state "$server" "floor-$state" "$fdir/samples" "$fdir/log" || true
    "${windows_tool[@]}" windows "$fdir/samples" "$fdir/log" p "$WINDOW" 0.5 0.5 "$BURST_GAP_MS" > "$dir/floor-$state.windows"
    memory_of "$pid" "floor_$state" >> "$dir/result"
    tm "$server" kill-server 2> /dev/null
}

# ---------------------------------------------------------------------------------------------

games=(dunvik)
missing=()
for name in ${COST_GAMES:-${OTHERS[*]}}; do
    [ "$name" = dunvik ] || [ "$name" = none ] && continue
    [[ " ${OTHERS[*]} " == *" $name "* ]] || die "unknown game $name (known: ${OTHERS[*]})"
    if [ -x "/usr/games/$name" ]; then games+=("$name"); else missing+=("$name"); fi
done

echo "Measuring ${games[*]}, one at a time (about $((${#games[@]} * (WINDOWS * WINDOW * 6 + 40) / 60 + 2)) min)..." >&2
for name in "${games[@]}"; do
    mkdir -p "$work/$name"
    : > "$work/$name/result"
    echo "  $name" >&2
    measure_starts "$name"
    drive "$name"
done
sound_without_device

# ---------------------------------------------------------------------------------------------
# The report

value() {  # value GAME KEY: a result, empty when not measured
    local file=$work/$1/result
    [ -f "$file" ] || return 0
    (
        # shellcheck disable=SC1090
        . "$file"
        eval "printf '%s' \"\${$2:-}\""
    )
}

# "min / median / max" of COLUMN of FILE (awk EXPR of the columns with -v e), formatted.
spread() {  # spread FILE EXPR FORMAT
    local file=$1 expr=$2 format=$3
    [ -s "$file" ] || { printf 'n/a'; return; }
    awk "{ print $expr }" "$file" | stats_of 1 | awk -v f="$format" '{ printf f " / " f " / " f, $1, $2, $3 }'
}
mid() {  # mid FILE EXPR: the median
    [ -s "$1" ] || return 0
    awk "{ print $2 }" "$1" | stats_of 1 | cut -d' ' -f2
}
count() { [ -f "$1" ] && wc -l < "$1" || echo 0; }

# verdict VALUE LIMIT: met when VALUE is at most LIMIT.
verdict() {
    if [ -z "$1" ]; then
        printf 'not measured'
    elif awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then
        printf 'met'
    else
        printf 'MISSED'
    fi
}

ratio() {  # ratio OURS FLOOR
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || b == "") printf "n/a"
        else if (b + 0 == 0) printf (a + 0 == 0 ? "1.0" : "inf")
        else printf "%.1f", a / b
    }'
}

D=$work/dunvik
echo
echo "DUNVIK running cost, against its goals and next to terminal games that Debian packages"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, tmux $(tmux -V | cut -d' ' -f2), TERM=tmux-256color, LC_ALL=C.UTF-8"
echo "game: $GAME --mute --seed 1, skill 1, best scores out of reach (every game over is the plain one)"
echo "each state: $WINDOWS windows of $WINDOW s (min / median / max); CPU from schedstat ns; wakes are"
echo "voluntary + involuntary context switches; keys every $KEY_MS ms, only while the screen shows play;"
echo "play windows hold steady play only (none spans a life lost, a game over or a restart)."
echo "Every game alone in its own tmux, 80 x 25 (pacman4console needs 32 rows: 80 x 32)."
echo

idle_w=$D/idle.windows keys_w=$D/keys.windows
fi_w=$D/floor-idle.windows fk_w=$D/floor-keys.windows
per_tick_keys="(\$4 / $(value dunvik keys_ticks))"
per_tick_idle="(\$4 / $(value dunvik idle_ticks))"
b_keys=$(mid "$keys_w" "$per_tick_keys")
b_idle=$(mid "$idle_w" "$per_tick_idle")
first_bytes=$(value dunvik first_bytes)
first_mid=$(cut -d' ' -f2 <<< "$first_bytes")
w_idle=$(mid "$idle_w" '$3')
w_keys_over=$(mid "$keys_w" '$3 - $6')
keys_rate=$(mid "$keys_w" '$6')
cpu_keys=$(mid "$keys_w" '$2')
cpu_p1=$(mid "$D/prompt1.windows" '$2')
cpu_p2=$(mid "$D/prompt2.windows" '$2')
cap_mid=$(mid "$D/captures" '$1')
largest_anon() { [ -s "$work/$1/anon" ] && stats_of 1 < "$work/$1/anon" | cut -d' ' -f3; }
anon=$(largest_anon dunvik)
alsa=$(value dunvik game_alsa)
nodev=$(value dunvik nodevice_alsa)

row() {  # row FIGURE SPREAD GOAL VERDICT FLOOR RATIO
    printf '%-34s %-26s %-13s %-8s %-9s %s\n' "$@"
}
f3() { awk -v v="$1" 'BEGIN { if (v == "") printf "n/a"; else printf "%.3f", v }'; }
f1() { awk -v v="$1" 'BEGIN { if (v == "") printf "n/a"; else printf "%.1f", v }'; }

echo "DUNVIK: the goals (verdict on the median; for memory on the largest)"
row "figure" "min / median / max" "goal" "verdict" "floor" "x floor"
row "bytes a tick, with keys" "$(spread "$keys_w" "$per_tick_keys" '%.1f')" "<= $GOAL_BYTES_KEYS B" \
    "$(verdict "$b_keys" "$GOAL_BYTES_KEYS")" "same" "-"
row "bytes a tick, no key" "$(spread "$idle_w" "$per_tick_idle" '%.1f')" "<= $GOAL_BYTES_IDLE B" \
    "$(verdict "$b_idle" "$GOAL_BYTES_IDLE")" "same" "-"
if [ -n "$first_bytes" ]; then first_shown=$(awk '{ printf "%d / %d / %d", $1, $2, $3 }' <<< "$first_bytes"); else first_shown=n/a; fi
row "the first screen (bytes)" "$first_shown" "<= $GOAL_FIRST_BYTES B" "$(verdict "$first_mid" "$GOAL_FIRST_BYTES")" "-" "-"
row "wakes a second in play, keys" "$(spread "$keys_w" '$3' '%.1f')" "<= $GOAL_WAKES + keys" \
    "$(verdict "$w_keys_over" "$GOAL_WAKES")" "$(f1 "$(mid "$fk_w" '$3')")" \
    "$(ratio "$(mid "$keys_w" '$3')" "$(mid "$fk_w" '$3')")"
row "  the same, less one a key" "$(spread "$keys_w" '$3 - $6' '%.1f')" "<= $GOAL_WAKES" \
    "$(verdict "$w_keys_over" "$GOAL_WAKES")" "$(f1 "$(mid "$fk_w" '$3 - $6')")" "-"
row "  of them involuntary" "$(spread "$keys_w" '$3 - $8' '%.1f')" "-" "-" \
    "$(f1 "$(mid "$fk_w" '$3 - $8')")" "-"
row "wakes a second in play, no key" "$(spread "$idle_w" '$3' '%.1f')" "-" "-" \
    "$(f1 "$(mid "$fi_w" '$3')")" "$(ratio "$w_idle" "$(mid "$fi_w" '$3')")"
row "CPU % in play with keys" "$(spread "$keys_w" '$2' '%.3f')" "<= $GOAL_CPU_KEYS %" \
    "$(verdict "$cpu_keys" "$GOAL_CPU_KEYS")" "$(f3 "$(mid "$fk_w" '$2')")" "$(ratio "$cpu_keys" "$(mid "$fk_w" '$2')")"
row "CPU % in play, no key" "$(spread "$idle_w" '$2' '%.3f')" "-" "-" "$(f3 "$(mid "$fi_w" '$2')")" \
    "$(ratio "$(mid "$idle_w" '$2')" "$(mid "$fi_w" '$2')")"
row "CPU % at a prompt: $(value dunvik prompt1_label)" "$(spread "$D/prompt1.windows" '$2' '%.4f')" "0.000 %" \
    "$(verdict "$cpu_p1" "$GOAL_CPU_PROMPT")" "0" "-"
row "CPU % at a prompt: $(value dunvik prompt2_label)" "$(spread "$D/prompt2.windows" '$2' '%.4f')" "0.000 %" \
    "$(verdict "$cpu_p2" "$GOAL_CPU_PROMPT")" "0" "-"
row "CPU % at the game-over screen" "$(spread "$D/over.windows" '$2' '%.4f')" "-" "-" "-" "-"
row "wakes a second at the game over" "$(spread "$D/over.windows" '$3' '%.1f')" "-" "-" "-" "-"
row "wakes after the last capture" "$(spread "$D/captures" '$1' '%d')" "<= $GOAL_CAPTURE_WAKES" \
    "$(verdict "$cap_mid" "$GOAL_CAPTURE_WAKES")" "-" "-"
row "Anonymous memory (kB), largest" "$(spread "$D/anon" '$1' '%d')" "<= $GOAL_ANON_KB kB" "$(verdict "$anon" "$GOAL_ANON_KB")" \
    "$(value dunvik floor_keys_anon_kb)" "$(ratio "$anon" "$(value dunvik floor_keys_anon_kb)")"
row "libasound mapped with --mute" "${alsa:-n/a}" "no" "$([ "$alsa" = no ] && echo met || echo MISSED)" "-" "-"
if [[ $nodev == yes || $nodev == no ]]; then
    row "libasound mapped, no sound device" "$nodev" "no" "$([ "$nodev" = no ] && echo met || echo MISSED)" "-" "-"
else
    row "libasound mapped, no sound device" "${nodev:-n/a}" "no" "-" "-" "-"
fi
echo
echo "windows: prompts $(count "$D/prompt1.windows") and $(count "$D/prompt2.windows"), play $(count "$idle_w") with no key and $(count "$keys_w") with keys"
echo "($(f1 "$keys_rate") keys a second), game-over screens $(count "$D/over.windows"), last captures seen $(count "$D/captures")."
echo "Ticks: $(value dunvik keys_ticks) a second with keys, $(value dunvik idle_ticks) with no key: the game's pace at skill 1 and the"
echo "median score shown (the frames the terminal received: $(f1 "$(mid "$keys_w" '$5')") and $(f1 "$(mid "$idle_w" '$5')") a second; with no key the"
echo "player stands still and blinks)."
echo "wakes after the last capture: from the last change on the screen before the game-over screen"
echo "shows (the end of the capture and of the audit) to its first sample; $SAMPLE_MS ms samples."

echo
echo "The floor: a bare C program in the same terminal that wakes once a tick at the game's tick rate,"
echo "writes the game's bytes a tick (from the game's own output) in one write, and reads the same keys"
echo "at its ticks (a key does not wake it)."
echo "Tick rate: DUNVIK its pace; pacman4console (a busy loop) its write calls;"
echo "the others their voluntary wakes in play with no key (a loop that sleeps once a tick)."
echo
printf '%-15s %-6s %-8s %-9s %-22s %-8s %-6s %-18s %-8s %s\n' "game" "size" "state" "ticks/s" \
    "CPU % min/med/max" "floor" "x" "wakes/s min/med/max" "floor" "x"
for name in "${games[@]}"; do
    game_setup "$name"
    for state in idle keys; do
        w=$work/$name/$state.windows f=$work/$name/floor-$state.windows
        [ -s "$w" ] || { printf '%-15s %-6s %-8s not measured\n' "$name" "$G_SIZE" "$state"; continue; }
        printf '%-15s %-6s %-8s %-9s %-22s %-8s %-6s %-18s %-8s %s\n' "$name" "$G_SIZE" \
            "$([ $state = idle ] && echo "no key" || echo keys)" "$(value "$name" "${state}_ticks")" \
            "$(spread "$w" '$2' '%.3f')" "$(f3 "$(mid "$f" '$2')")" "$(ratio "$(mid "$w" '$2')" "$(mid "$f" '$2')")" \
            "$(spread "$w" '$3' '%.0f')" "$(f1 "$(mid "$f" '$3')")" "$(ratio "$(mid "$w" '$3')" "$(mid "$f" '$3')")"
    done
done

echo
echo "Every game (medians; B/tick = bytes a second / ticks a second)"
printf '%-15s %-6s %-22s %-8s %-8s %-8s %-8s %-8s %-8s %-10s %-8s %s\n' "game" "size" "prompt" "CPU %" \
    "wakes/s" "B/s" "B/tick" "keys B/s" "B/tick" "first B" "first ms" "Anon kB"
for name in "${games[@]}"; do
    game_setup "$name"
    d=$work/$name
    plabel=$(value "$name" prompt1_label)
    pcpu=$(mid "$d/prompt1.windows" '$2')
    pw=$(mid "$d/prompt1.windows" '$3')
    printf '%-15s %-6s %-22s %-8s %-8s %-8s %-8s %-8s %-8s %-10s %-8s %s\n' "$name" "$G_SIZE" \
        "${plabel:-(none)}" "$(f3 "$pcpu")" "$(f1 "$pw")" "$(f1 "$(mid "$d/idle.windows" '$4')")" \
        "$(value "$name" idle_bytes_tick)" "$(f1 "$(mid "$d/keys.windows" '$4')")" \
        "$(value "$name" keys_bytes_tick)" "$(value "$name" first_bytes | cut -d' ' -f2)" \
        "$(value "$name" first_ms | cut -d' ' -f2)" "$(largest_anon "$name")"
done
((${#missing[@]} == 0)) || echo "(not installed, left out: ${missing[*]})"
echo "prompt: the first screen that waits for a key, with its CPU and wakes a second; first B: bytes"
echo "until the first screen shows in full; first ms: exec to its first visible character; Anon kB: the"
echo "largest Anonymous memory seen."

echo
echo "Details"
for name in "${games[@]}"; do
    game_setup "$name"
    printf '  %-15s %s\n' "$name" "$G_HOW"
    line="windows:"
    for state in prompt1 prompt2 idle keys over; do
        [ -s "$work/$name/$state.windows" ] && line+=" $state $(count "$work/$name/$state.windows")"
    done
    presses=$(cat "$work/$name"/idle.samples.presses "$work/$name"/keys.samples.presses 2> /dev/null | wc -l)
    printf '  %-15s %s; keys pressed through its menus after game overs: %d\n' "" "$line" "$presses"
    err=$(value "$name" error)
    if [ -n "$err" ]; then
        printf '  %-15s NOT MEASURED IN FULL: %s\n' "" "$err"
        [ -s "$work/$name/last-screen" ] && sed 's/^/                  | /' "$work/$name/last-screen" | grep -v '| *$' | head -n 12
    fi
done
