#!/usr/bin/env bash
# What it costs to run DUNVIK, measured on the real binary in a real terminal (tmux), next to
# five terminal games that Debian packages, measured the same way in the same run:
#   - CPU, per cent of one core, from utime + stime in /proc/PID/stat over COST_SECONDS, at each
#     prompt, in play with no key and in play with a key pattern sent ten times a second;
#   - the bytes the terminal receives per second in each of those states (tmux pipe-pane);
#   - the peak resident memory (VmHWM in /proc/PID/status) over the whole run;
#   - the time from exec to the first visible character on the screen (median of COST_STARTS
#     quiet starts).
# Each game runs in a private tmux server (its socket in a temporary folder) in the smallest
# terminal it accepts; the six run side by side (COST_SERIAL=1 runs them one after another).
#
# Usage: bench/cost.sh [DUNVIK_BINARY]      (default build/dunvik)
# Settings: COST_SECONDS (30) per measured state, COST_SETTLE (2) seconds before each,
# COST_STARTS (7) starts for the time to the first screen, and COST_GAMES (all five) to compare
# with fewer games ("none" for DUNVIK alone).
# Needs tmux, a C compiler and the games pacman4console, ninvaders, nsnake, moon-buggy and
# bastet (`make cost` installs them); a game that is missing is left out of the tables.
set -uo pipefail
export LC_ALL=C.UTF-8
unset TMUX

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
GAME=${1:-$root/build/dunvik}
SECONDS_PER_STATE=${COST_SECONDS:-30}
SETTLE=${COST_SETTLE:-2}
STARTS=${COST_STARTS:-7}
SERIAL=${COST_SERIAL:-0}
KEY_INTERVAL_US=100000  # ten keys a second
CHECK_INTERVAL_US=1000000  # a look at the screen for game over once a second
CLK_TCK=$(getconf CLK_TCK)

# Targets, set to beat the best of the comparison games.
TARGET_PROMPT_CPU=0.1
TARGET_PLAY_CPU=0.3
TARGET_PLAY_BPS=300
TARGET_HWM_KB=2560  # 2.5 MB
TARGET_FIRST_MS=10

OTHERS=(pacman4console ninvaders nsnake moon-buggy bastet)
SCORE_FILES=(/var/games/moon-buggy/mbscore /var/games/bastet.scores2)

die() {
    echo "cost: $*" >&2
    exit 1
}

case $GAME in /*) ;; *) GAME=$PWD/$GAME ;; esac
[ -x "$GAME" ] || die "no game binary at $GAME (run make build, or give its path)"
[[ $SECONDS_PER_STATE =~ ^[0-9]+$ && $SECONDS_PER_STATE -ge 1 ]] || die "COST_SECONDS must be a whole number of seconds"
[[ $SETTLE =~ ^[0-9]+$ ]] || die "COST_SETTLE must be a whole number of seconds"
[[ $STARTS =~ ^[0-9]+$ && $STARTS -ge 1 ]] || die "COST_STARTS must be at least 1"
command -v tmux > /dev/null || die "tmux is missing"
command -v cc > /dev/null || die "a C compiler (cc) is missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/dunvik-cost.XXXXXX")
mkdir -p "$work/home" "$work/saved"
servers=()
drivers=()

cleanup() {
    local pid server file
    for pid in "${drivers[@]}"; do kill "$pid" 2> /dev/null; done
    for server in "${servers[@]}"; do tm "$server" kill-server 2> /dev/null; done
    wait 2> /dev/null
    # The comparison games write their score tables under /var/games: put them back as found.
    for file in "${SCORE_FILES[@]}"; do
        local saved
        saved=$work/saved/$(basename "$file")
        if [ -f "$saved" ] && ! cmp -s "$saved" "$file"; then cat "$saved" > "$file"; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for file in "${SCORE_FILES[@]}"; do
    if [ -f "$file" ]; then cp -p "$file" "$work/saved/"; fi
done

probe=$work/cost_probe
cc -O2 -o "$probe" "$here/cost_probe.c" || die "cannot build cost_probe"

cat > "$work/tmux.conf" << 'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -g history-limit 100
EOF

# ---------------------------------------------------------------------------------------------
# The games, how each is started and how it is kept playing.
#   G_SIZE      the smallest terminal the game accepts, found by trying
#   G_FIRST     its first screen, which waits for a key (prompt 1)
#   G_PROMPT    0 when that screen does not wait for a key, so there is no prompt to measure
#   G_TO_SECOND, G_SECOND   the key to a second prompt and that prompt (only DUNVIK has one)
#   G_TO_PLAY, G_PLAY       the key that starts play and what the screen shows then
#   G_KEYS      the key pattern in play, one key every 0.1 s, round and round
#   G_RULES     "SCREEN-REGEX KEY[,KEY]": what to press when a game over or a menu shows, so
#               that play goes on in both play states
# Screens are matched with their spaces taken out.

game_setup() {
    G_PROMPT=1
    G_TO_SECOND=
    G_SECOND=
    G_RULES=()
    case $1 in
        dunvik)
            G_SIZE=80x25
            G_CMD=("$GAME" --mute --seed 1 --hiscore "$work/HISCORE.dvk")
            G_FIRST='DOYOUWANTCOLOR\?\(Y/N\)'
            G_TO_SECOND=y
            G_SECOND='ENTERSKILLLEVEL'
            G_TO_PLAY=1
            G_PLAY='SCORE'
            G_KEYS=(Right Left)
            G_RULES=('GAMEOVER-PRESS Enter' 'ENTERSKILLLEVEL 1')
            G_HOW="colour question, y, skill prompt, 1; play: Right/Left alternating; game over: Enter, 1"
            ;;
        pacman4console)
            G_SIZE=29x32
            G_CMD=(/usr/games/pacman4console)
            G_FIRST='Pressanykey'
            G_PROMPT=0
            G_TO_PLAY=Space
            G_PLAY='Score:'
            G_KEYS=(Right Left)
            G_RULES=('anyotherkey Space' 'Pressanykey Space')
            G_HOW="'Press any key' (no prompt: it starts play by itself after about 7 s), Space; play: Right/Left alternating; game over: Space"
            ;;
        ninvaders)
            G_SIZE=80x24
            G_CMD=(/usr/games/ninvaders)
            G_FIRST='PressSPACEtostart'
            G_TO_PLAY=Space
            G_PLAY='Lives:'
            G_KEYS=(Right Left)
            G_RULES=('PressSPACEtostart Space')
            G_HOW="title 'Press SPACE to start', Space; play: Right/Left alternating; game over (back to the title): Space"
            ;;
        nsnake)
            G_SIZE=80x24
            G_CMD=(/usr/games/nsnake)
            G_FIRST='MainMenu'
            G_TO_PLAY=Enter
            G_PLAY='Hi-Score'
            local direction
            G_KEYS=()
            for direction in Down Right Up Left; do
                for _ in $(seq 20); do G_KEYS+=("$direction"); done
            done
            G_RULES=('Retry\? Enter' 'MainMenu Enter')
            G_HOW="main menu, Enter (Arcade Mode); play: 2 s each of Down, Right, Up, Left, a square loop (it cannot reverse); game over: Enter (Retry? Yes)"
            ;;
        moon-buggy)
            G_SIZE=14x8
            G_CMD=(/usr/games/moon-buggy)
            G_FIRST='startgame'
            G_TO_PLAY=y
            G_PLAY='jump'
            G_KEYS=(Space a)
            G_RULES=('continue y' 'startgame y')
            G_HOW="title, y; play: Space (jump) and a (laser) alternating (arrows do nothing); crash or game over: y. With no key the buggy crashes at the first crater, so its no-key play is mostly the wait at 'continue'"
            ;;
        bastet)
            G_SIZE=53x24
            G_CMD=(/usr/games/bastet)
            G_FIRST='Play!\(normalversion\)'
            G_TO_PLAY=Enter
            G_PLAY='!Play!\(normal'
            G_KEYS=(Right Left)
            G_RULES=('enteryourname x,Enter' 'Tryagain Enter' 'difficulty Enter' 'Play!\(normal Enter')
            G_HOW="menu, Enter (normal version); play: Right/Left alternating; game over: Enter through the score list and the menu"
            ;;
        floor)
            G_SIZE=80x25
            G_CMD=(/bin/echo DUNVIK)
            ;;
    esac
}

# Notes on the sizes, found by trying: pacman4console refuses less than 29 x 32; nsnake refuses
# less than 80 x 24; ninvaders does not check but draws a fixed 80 x 24 field; bastet does not
# check but needs 24 rows for its well and 53 columns for its side panel; moon-buggy fits any
# size, but narrower than 14 columns the buggy starts on a crater and fewer than 8 rows cut the
# jumping buggy off.

# ---------------------------------------------------------------------------------------------
# tmux, the screen and the process

tm() {
    local server=$1
    shift
    tmux -S "$work/$server.socket" -f "$work/tmux.conf" "$@"
}

now_us() { now=${EPOCHREALTIME/./}; }

sleep_us() {
    local us=$1
    ((us > 0)) || return 0
    local seconds
    printf -v seconds '%d.%06d' $((us / 1000000)) $((us % 1000000))
    sleep "$seconds"
}

# Starts G_CMD in tmux SERVER, its files in DIR and its output tapped, and waits for its pid.
launch() {
    local server=$1 dir=$2
    mkdir -p "$dir"
    rm -f "$dir"/{go,pid,stamp,log,raw,ready}
    local width=${G_SIZE%x*} height=${G_SIZE#*x} command
    command="exec $(printf '%q ' "$probe" launch "$dir/go" "$dir/pid" "$dir/stamp" "${G_CMD[@]}")"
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

screen_text() { tm "$1" capture-pane -p -t game 2> /dev/null | tr -d ' '; }

# True when the screen matches REGEX, or does not when it starts with "!".
screen_shows() {
    local text=$2 regex=$3
    if [[ $regex == '!'* ]]; then
        ! grep -Eq -- "${regex:1}" <<< "$text"
    else
        grep -Eq -- "$regex" <<< "$text"
    fi
}

wait_for_screen() {
    local server=$1 regex=$2 limit_us=$(($3 * 1000000)) start
    now_us
    start=$now
    while :; do
        screen_shows "$server" "$(screen_text "$server")" "$regex" && return 0
        now_us
        ((now - start < limit_us)) || return 1
        sleep 0.05
    done
}

send() {
    local server=$1 key
    local IFS=,
    for key in $2; do tm "$server" send-keys -t game "$key" 2> /dev/null; done
}

cpu_ticks() {
    local stat
    stat=$(< "/proc/$1/stat") || return 1
    local fields
    read -ra fields <<< "${stat##*) }"
    echo $((fields[11] + fields[12]))
}

sched_ns() {
    local total=0 task value rest
    for task in /proc/"$1"/task/*/schedstat; do
        read -r value rest < "$task" 2> /dev/null && total=$((total + value))
    done
    echo "$total"
}

# Presses the key of the first rule whose screen shows; counts the presses in `restarts`.
apply_rules() {
    local server=$1 text rule
    ((${#G_RULES[@]} > 0)) || return 0
    text=$(screen_text "$server")
    for rule in "${G_RULES[@]}"; do
        if screen_shows "$server" "$text" "${rule% *}"; then
            send "$server" "${rule##* }"
            restarts=$((restarts + 1))
            return 0
        fi
    done
}

# Runs MODE (prompt: no key; idle: no key but game overs are restarted; keys: the key pattern
# too) for SECONDS.
run_state() {
    local server=$1 mode=$2 seconds=$3 start next_key next_check end
    now_us
    start=$now
    end=$((start + seconds * 1000000))
    next_key=$start
    next_check=$((start + CHECK_INTERVAL_US))
    while ((now < end)); do
        if [ "$mode" = keys ] && ((now >= next_key)); then
            send "$server" "${G_KEYS[key_index % ${#G_KEYS[@]}]}"
            key_index=$((key_index + 1))
            next_key=$((next_key + KEY_INTERVAL_US))
        fi
        if [ "$mode" != prompt ] && ((now >= next_check)); then
            apply_rules "$server"
            next_check=$((next_check + CHECK_INTERVAL_US))
        fi
        now_us
        local wake=$end
        [ "$mode" = keys ] && ((next_key < wake)) && wake=$next_key
        [ "$mode" != prompt ] && ((next_check < wake)) && wake=$next_check
        sleep_us $((wake - now))
        now_us
    done
}

# Settles, then measures one state; appends LABEL_cpu, LABEL_sched, LABEL_bps and
# LABEL_restarts to DIR/result, with the output bytes from DIR/run/raw.
measure() {
    local server=$1 dir=$2 label=$3 mode=$4 raw=$2/run/raw
    restarts=0
    run_state "$server" "$mode" "$SETTLE"
    restarts=0
    local t1 c1 s1 b1 t2 c2 s2 b2
    now_us
    t1=$now
    c1=$(cpu_ticks "$pid") || return 1
    s1=$(sched_ns "$pid")
    b1=$(stat -c %s "$raw")
    run_state "$server" "$mode" "$SECONDS_PER_STATE"
    now_us
    t2=$now
    c2=$(cpu_ticks "$pid") || return 1
    s2=$(sched_ns "$pid")
    b2=$(stat -c %s "$raw")
    awk -v l="$label" -v t="$((t2 - t1))" -v c="$((c2 - c1))" -v s="$((s2 - s1))" \
        -v b="$((b2 - b1))" -v hz="$CLK_TCK" -v r="$restarts" 'BEGIN {
            printf "%s_cpu=%.3f\n%s_sched=%.4f\n%s_bps=%.0f\n%s_restarts=%d\n",
                l, 100 * c / hz / (t / 1e6), l, 100 * s / 1e3 / t, l, b / (t / 1e6), l, r
        }' >> "$dir/result"
}

# ---------------------------------------------------------------------------------------------
# The time to the first screen: the launcher stamps the monotonic clock just before exec, the tap
# stamps each chunk of output as tmux hands it on; the first screen is the chunk that carries the
# first visible character.

first_screen_ms() {
    local server=$1 dir=$2 offset tries=0
    launch "$server" "$dir" || return 1
    while :; do
        offset=$("$probe" visible "$dir/raw")
        ((offset >= 0)) && break
        ((++tries < 500)) || return 1
        sleep 0.01
    done
    tm "$server" kill-session -t game 2> /dev/null
    awk -v start="$(< "$dir/stamp")" -v offset="$offset" '
        NR == 1 { first = $1 }
        $2 > offset { printf "%.2f %.2f\n", ($1 - start) / 1e6, (first - start) / 1e6; exit }
    ' "$dir/log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure_starts() {
    local name=$1 server=start-$1 dir=$work/$1/start i
    game_setup "$name"
    servers+=("$server")
    mkdir -p "$dir"
    : > "$dir/samples"
    for ((i = 0; i < STARTS; ++i)); do
        first_screen_ms "$server" "$dir" >> "$dir/samples" || echo "first screen of $name not seen" >&2
    done
    tm "$server" kill-server 2> /dev/null
    mkdir -p "$work/$name"
    {
        echo "first_ms=$(cut -d' ' -f1 "$dir/samples" | median)"
        echo "first_byte_ms=$(cut -d' ' -f2 "$dir/samples" | median)"
        echo "first_samples='$(cut -d' ' -f1 "$dir/samples" | paste -sd' ')'"
    } >> "$work/$name/result"
}

# ---------------------------------------------------------------------------------------------
# One game through its states, in its own tmux server.

drive() {
    local name=$1 server=play-$1 dir=$work/$1
    game_setup "$name"
    key_index=0
    fail() {
        echo "error='$1'" >> "$dir/result"
        screen_text "$server" > "$dir/last-screen" 2> /dev/null
        tm "$server" kill-server 2> /dev/null
        exit 0
    }
    launch "$server" "$dir/run" || fail "could not start"
    wait_for_screen "$server" "$G_FIRST" 20 || fail "its first screen did not show"
    if [ "$G_PROMPT" = 1 ]; then
        measure "$server" "$dir" prompt1 prompt || fail "it ended at its first screen"
    fi
    if [ -n "$G_SECOND" ]; then
        send "$server" "$G_TO_SECOND"
        wait_for_screen "$server" "$G_SECOND" 20 || fail "its second prompt did not show"
        measure "$server" "$dir" prompt2 prompt || fail "it ended at its second prompt"
    fi
    send "$server" "$G_TO_PLAY"
    wait_for_screen "$server" "$G_PLAY" 20 || fail "play did not start"
    measure "$server" "$dir" idle idle || fail "it ended in play"
    measure "$server" "$dir" keys keys || fail "it ended in play with keys"
    local hwm
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status") || fail "it ended"
    echo "hwm_kb=$hwm" >> "$dir/result"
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

total=$(((4 * (SECONDS_PER_STATE + SETTLE)) + 10))
[ "$SERIAL" = 1 ] && total=$((total + ${#OTHERS[@]} * (3 * (SECONDS_PER_STATE + SETTLE) + 10)))
echo "Measuring ${games[*]} (about $((total / 60 + 1)) min)..." >&2

for name in floor "${games[@]}"; do measure_starts "$name"; done

for name in "${games[@]}"; do
    servers+=("play-$name")
    if [ "$SERIAL" = 1 ]; then
        (drive "$name") > "$work/$name.log" 2>&1
    else
        (drive "$name") > "$work/$name.log" 2>&1 &
        drivers+=($!)
    fi
done
for pid in "${drivers[@]}"; do wait "$pid"; done
drivers=()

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

cell() {  # cell GAME KEY FORMAT: the formatted value, or n/a
    local v
    v=$(value "$1" "$2")
    if [ -z "$v" ]; then printf 'n/a'; else awk -v v="$v" -v f="$3" 'BEGIN { printf f, v }'; fi
}

ratio() {  # ratio OURS THEIRS
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || b == "") printf "n/a"
        else if (b + 0 == 0) printf (a + 0 == 0 ? "1.00" : "inf")
        else printf "%.2f", a / b
    }'
}

mb() { awk -v k="$1" 'BEGIN { if (k == "") printf "n/a"; else printf "%.1f", k / 1024 }'; }

columns=(prompt1_cpu prompt2_cpu idle_cpu keys_cpu idle_bps keys_bps hwm_kb first_ms)
formats=('%.3f' '%.3f' '%.3f' '%.3f' '%.0f' '%.0f' '' '%.1f')
labels=("prompt" "" "play" "play+keys" "bytes/s in play" "bytes/s +keys" "RSS" "first screen")

row() {  # row GAME
    local name=$1 i v
    game_setup "$name"
    printf '%-15s %-6s' "$name" "$G_SIZE"
    for i in "${!columns[@]}"; do
        if [ "${columns[$i]}" = hwm_kb ]; then
            v=$(mb "$(value "$name" hwm_kb)")
        else
            v=$(cell "$name" "${columns[$i]}" "${formats[$i]}")
        fi
        printf ' %9s' "$v"
    done
    printf '\n'
}

header() {
    printf '%-15s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n' "" "" "prompt 1" "prompt 2" "play" "play" \
        "play" "play" "peak" "first"
    printf '%-15s %-6s %9s %9s %9s %9s %9s %9s %9s %9s\n' "game" "term" "CPU %" "CPU %" "CPU %" \
        "+keys" "bytes/s" "+keys" "RSS MB" "screen ms"
}

# The best (lowest) value of KEY among the other games, or empty; with "name", the game's name.
best_of_others() {
    local key=$1 name v
    for name in "${games[@]:1}"; do
        v=$(value "$name" "$key")
        [ -n "$v" ] && echo "$v $name"
    done | sort -g -k1,1 | head -n 1 | if [ "${2:-}" = name ]; then cut -d' ' -f2; else cut -d' ' -f1; fi
}

echo
echo "DUNVIK running cost, next to terminal games that Debian packages"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, tmux $(tmux -V | cut -d' ' -f2), TERM=tmux-256color, LC_ALL=C.UTF-8"
echo "game: $GAME --mute"
echo "each state: ${SETTLE} s to settle, then ${SECONDS_PER_STATE} s measured; games run $([ "$SERIAL" = 1 ] && echo "one after another" || echo "side by side, each in its own tmux server")"
awk -v s="$SECONDS_PER_STATE" -v hz="$CLK_TCK" 'BEGIN {
    printf "CPU from utime + stime in /proc/PID/stat: 1 tick = %g ms, so a resolution of %.3f %% of a core\n", 1000 / hz, 100 / hz / s }'
echo
header
for name in "${games[@]}"; do row "$name"; done
printf '%-15s %-6s' "best of them" ""
for i in "${!columns[@]}"; do
    v=$(best_of_others "${columns[$i]}")
    if [ -z "$v" ]; then
        v=n/a
    elif [ "${columns[$i]}" = hwm_kb ]; then
        v=$(mb "$v")
    else
        v=$(awk -v v="$v" -v f="${formats[$i]}" 'BEGIN { printf f, v }')
    fi
    printf ' %9s' "$v"
done
printf '\n'
((${#missing[@]} == 0)) || echo "(not installed, left out: ${missing[*]})"
line=""
for i in "${!columns[@]}"; do
    [ "${columns[$i]}" = prompt2_cpu ] && continue
    best=$(best_of_others "${columns[$i]}" name)
    [ -n "$best" ] && line+="${labels[$i]} $best, "
done
[ -n "$line" ] && echo "(best: ${line%, })"
echo
echo "prompt 1: the first screen waiting for a key (DUNVIK: the colour question); prompt 2: DUNVIK's"
echo "skill prompt (the others have none); play: no key pressed; +keys: the game's key pattern, ten keys a second."
echo "first screen: median over $STARTS starts of exec to the first visible character reaching the terminal"
echo "(execve stamped just before the call, each chunk of output as tmux relays it, both on the monotonic"
floor=$(value floor first_ms)
echo "clock in ns); the floor of that method on this machine, /bin/echo started the same way, is ${floor:-n/a} ms."

echo
echo "Ratios, DUNVIK / each game (above 1: DUNVIK costs more)"
printf '%-15s %9s %9s %9s %9s %9s %9s %9s\n' "game" "prompt" "play" "+keys" "bytes/s" "+keys" "RSS" "first"
ratio_keys=(prompt1_cpu idle_cpu keys_cpu idle_bps keys_bps hwm_kb first_ms)
for name in "${games[@]:1}"; do
    printf '%-15s' "$name"
    for key in "${ratio_keys[@]}"; do
        printf ' %9s' "$(ratio "$(value dunvik "$key")" "$(value "$name" "$key")")"
    done
    printf '\n'
done
printf '%-15s' "best of them"
for key in "${ratio_keys[@]}"; do
    printf ' %9s' "$(ratio "$(value dunvik "$key")" "$(best_of_others "$key")")"
done
printf '\n'

# target NAME LIMIT UNIT VALUES...: met when every value is at most LIMIT.
target() {
    local name=$1 limit=$2 unit=$3
    shift 3
    local verdict=met shown="" v
    for v in "$@"; do
        local label=${v%%=*} number=${v#*=}
        [ -n "$shown" ] && shown+=", "
        if [ -z "$number" ]; then
            shown+="$label n/a"
            verdict="not measured"
            continue
        fi
        shown+="$label $number$unit"
        if awk -v a="$number" -v b="$limit" 'BEGIN { exit !(a > b) }'; then
            [ "$verdict" = met ] && verdict=MISSED
        fi
    done
    printf '  %-17s <= %-9s %-52s %s\n' "$name" "$limit$unit" "$shown" "$verdict"
}

echo
echo "Targets (set to beat the best of those games)"
target "CPU at a prompt" "$TARGET_PROMPT_CPU" "%" \
    "colour question=$(value dunvik prompt1_cpu)" "skill prompt=$(value dunvik prompt2_cpu)"
target "CPU in play" "$TARGET_PLAY_CPU" "%" \
    "no key=$(value dunvik idle_cpu)" "held key=$(value dunvik keys_cpu)"
target "bytes/s in play" "$TARGET_PLAY_BPS" " B/s" \
    "no key=$(value dunvik idle_bps)" "held key=$(value dunvik keys_bps)"
hwm=$(value dunvik hwm_kb)
target "peak memory" "$(mb "$TARGET_HWM_KB")" " MB" "VmHWM=$(mb "$hwm" | sed 's/n\/a//')"
target "first screen" "$TARGET_FIRST_MS" " ms" "median=$(value dunvik first_ms)"

echo
echo "Details"
for name in floor "${games[@]}"; do
    game_setup "$name"
    if [ "$name" = floor ]; then
        printf '  %-15s first visible character (ms): %s\n' "$name" "$(value floor first_samples)"
        continue
    fi
    printf '  %-15s %s\n' "$name" "$G_HOW"
    printf '  %-15s first visible character (ms): %s; first byte (median): %s ms\n' "" \
        "$(value "$name" first_samples)" "$(value "$name" first_byte_ms)"
    line=""
    for state in prompt1 prompt2 idle keys; do
        v=$(value "$name" "${state}_sched")
        [ -n "$v" ] || continue
        line+="$state $(awk -v v="$v" 'BEGIN { printf "%.3f", v }') %"
        r=$(value "$name" "${state}_restarts")
        [ "${r:-0}" -gt 0 ] && line+=" ($r restart keys)"
        line+="; "
    done
    [ -n "$line" ] && printf '  %-15s CPU from schedstat (ns): %s\n' "" "${line%; }"
    err=$(value "$name" error)
    if [ -n "$err" ]; then
        printf '  %-15s NOT MEASURED IN FULL: %s\n' "" "$err"
        [ -s "$work/$name/last-screen" ] && sed 's/^/                  | /' "$work/$name/last-screen" | grep -v '| *$' | head -n 12
    fi
done
