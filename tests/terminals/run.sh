#!/usr/bin/env bash
# Plays the real game in the terminals players use, each on its own virtual X display, and checks
# what each shows and reads: a screenshot of the board in the pause, measured from its pixels,
# and the keys the game's recording says it polled.
#
#   tests/terminals/run.sh DUNVIK [TERMINAL...]
#
# TERMINAL is any of: xterm kitty alacritty urxvt st mlterm gnome-terminal konsole (all by
# default). The table goes to stdout; each terminal's screenshots, recording and logs stay in
# $TERMINALS_OUT (default build/terminals). Exit status 1 when any check fails.
set -uo pipefail

DUNVIK=$(readlink -f "${1:?usage: $0 DUNVIK [TERMINAL...]}")
shift
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(readlink -f "${TERMINALS_OUT:-build/terminals}")
ALL=(xterm kitty alacritty urxvt st mlterm gnome-terminal konsole)
TERMINALS=("${@:-${ALL[@]}}")
CHECKS=(starts glyphs cells colours note grey mono light pause-key alt-m ctrl-left)
SEED=7

[ -x "$DUNVIK" ] || { echo "$DUNVIK is not a program" >&2; exit 2; }
mkdir -p "$OUT"

# The process ids this run started, ended when a terminal's run is over or the script stops.
STARTED=()
stop_started() {
    local pid
    for pid in "${STARTED[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; done
    sleep 0.5
    for pid in "${STARTED[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null; done
    STARTED=()
}
trap stop_started EXIT
trap 'exit 130' INT TERM

# A virtual screen on the first free display number: Xvfb picks it and tells it on a pipe.
start_display() {
    local dir=$1
    rm -f "$dir/display"
    setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
        3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
    STARTED+=($!)
    local deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
        if [ -s "$dir/display" ]; then
            DISPLAY=:$(head -n 1 "$dir/display")
            export DISPLAY
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The terminal's command line that runs $dir/game.sh in an 80 x 25 window, and the window class
# that finds it. With "light", the terminal's own colours are black on white, where its command
# line can say so.
terminal_command() {
    local name=$1 theme=${3:-} game=()
    if [ "$theme" = light ]; then
        case $name in
            xterm | urxvt) game=(-bg white -fg black) ;;
            kitty) game=(-o background=#ffffff -o foreground=#000000) ;;
            alacritty) game=(-o "colors.primary.background='#ffffff'"
                             -o "colors.primary.foreground='#000000'") ;;
            mlterm) game=(-b white -f black) ;;
            *) return 2 ;;
        esac
    fi
    game+=("$2")  # the options, then the program
    case $name in
        xterm) CLASS=XTerm; COMMAND=(xterm -geometry 80x25 "${game[@]:0:${#game[@]}-1}" -e "${game[-1]}") ;;
        kitty) CLASS=kitty
            COMMAND=(kitty --config NONE -o initial_window_width=80c -o initial_window_height=25c
                     -o remember_window_size=no "${game[@]}") ;;
        alacritty) CLASS=Alacritty
            COMMAND=(alacritty --config-file /dev/null -o window.dimensions.columns=80
                     -o window.dimensions.lines=25 "${game[@]:0:${#game[@]}-1}" -e "${game[-1]}") ;;
        urxvt) CLASS=URxvt; COMMAND=(urxvt -geometry 80x25 "${game[@]:0:${#game[@]}-1}" -e "${game[-1]}") ;;
        st) CLASS=st-256color; COMMAND=(stterm -g 80x25 -e "${game[-1]}") ;;
        mlterm) CLASS=mlterm; COMMAND=(mlterm -g 80x25 "${game[@]:0:${#game[@]}-1}" -e "${game[-1]}") ;;
        gnome-terminal) CLASS=Gnome-terminal
            COMMAND=(gnome-terminal --geometry=80x25 --wait -- "${game[-1]}") ;;
        konsole) CLASS=konsole
            COMMAND=(konsole --nofork --hide-menubar --hide-tabbar -p TerminalColumns=80
                     -p TerminalRows=25 -e "${game[-1]}") ;;
        *) return 1 ;;
    esac
}

# The keys the recording says were polled, in hex, one a line.
polled() { awk '$1 == "k" {print $3}' "$1" 2>/dev/null; }

# Sends a key and waits for the game to poll a new one; prints what it polled (empty if none).
send_and_read() {
    local demo=$1 key=$2 before
    before=$(polled "$demo" | wc -l)
    xdotool key "$key"
    local deadline=$((SECONDS + 3))
    while ((SECONDS < deadline)); do
        if (($(polled "$demo" | wc -l) > before)); then
            polled "$demo" | sed -n "$((before + 1))p"
            return 0
        fi
        sleep 0.1
    done
}

shot() {
    local dir=$1 name=$2
    timeout 10 import -window "$WINDOW" "$dir/$name.png" 2>> "$dir/import.log" &&
        convert "$dir/$name.png" -depth 8 "ppm:$dir/$name.ppm"
}

# The game's screens at the end of the recording and one poll on each side, replayed headless.
replays() {
    local dir=$1 run=$2 polls k
    polls=$(awk '$1 == "end" {print $2}' "$dir/$run.demo")
    [ -n "$polls" ] || return 1
    for k in $((polls - 1)) "$polls" $((polls + 1)); do
        sed "s/^end .*/end $k exit/" "$dir/$run.demo" > "$dir/$run-end$k.demo"
        "$DUNVIK" --replay "$dir/$run-end$k.demo" --headless --dump-attributes \
            > "$dir/$run-screen$k.txt" 2>> "$dir/replay.log" || return 1
        echo "$dir/$run-screen$k.txt"
    done
}

# Waits for the run's game to start, answers the questions (the display's answers, then skill 1)
# and waits for the board. A key that only ended a pause (the window's focus coming and going) is
# sent again.
start_run() {
    local dir=$1 run=$2 key expect got deadline=$((SECONDS + 15)) answers
    case $run in
        grey) answers="n:6e n:6e" ;;
        mono) answers="n:6e y:79" ;;
        *) answers="y:79" ;;
    esac
    while ((SECONDS < deadline)) && [ ! -s "$dir/pid.$run" ]; do sleep 0.2; done
    [ -s "$dir/pid.$run" ] || return 1
    sleep 1.5
    for key in $answers 1:31; do
        expect=${key#*:}
        got=
        for _ in 1 2 3; do
            got=$(send_and_read "$dir/$run.demo" "${key%%:*}")
            [ "$got" = "$expect" ] && break
        done
        [ "$got" = "$expect" ] || return 1
    done
    sleep 3  # the board is built to its tones
}

# Ends the run's game as Ctrl-C does, and waits for its recording to be whole.
end_run() {
    local dir=$1 run=$2 deadline=$((SECONDS + 5))
    kill -INT "$(cat "$dir/pid.$run")" 2> /dev/null
    while ((SECONDS < deadline)) && ! grep -q '^end ' "$dir/$run.demo"; do sleep 0.1; done
}

declare -A RESULT
result() { RESULT[$1,$2]=$3; }

# A terminal's runs: one for each display and one for the keys, or with "light", the colour
# display in a light-themed terminal, whose black must still be black.
run_terminal() {
    local name=$1 theme=${2:-} dir="$OUT/$1" runs=(colour grey mono keys) starts=starts
    if [ "$theme" = light ]; then
        dir="$OUT/$1-light" runs=(light) starts=light
    else
        for check in "${CHECKS[@]}"; do result "$name" "$check" "not run"; done
    fi
    rm -rf "$dir"
    mkdir -p "$dir/home"
    terminal_command "$name" "$dir/game.sh" "$theme"
    case $? in
        0) ;;
        2) result "$name" light "not run (no light theme from its command line)"; return ;;
        *) result "$name" starts "fails (unknown terminal)"; return ;;
    esac
    if ! command -v "${COMMAND[0]}" > /dev/null; then
        result "$name" $starts "fails (${COMMAND[0]} is not installed)"
        return
    fi
    # A run for each display, whose board is taken in the pause soon after play begins, before
    # the enemies come near, and one for the keys.
    cat > "$dir/game.sh" <<SCRIPT
#!/bin/sh
echo "\$TERM" > "$dir/term"
cd "$dir" || exit 1
for run in ${runs[*]}; do
    sh -c 'echo \$\$ > "$dir/pid.\$0"; exec "\$1" --seed $SEED --mute --record "\$0.demo" --hiscore HISCORE.dvk' \$run "$DUNVIK"
done
SCRIPT
    chmod +x "$dir/game.sh"
    if ! start_display "$dir"; then
        result "$name" $starts "fails (Xvfb did not start)"
        return
    fi
    # A clean home, a UTF-8 locale, and a session bus of its own for the terminals that need one.
    {
        echo "#!/bin/sh"
        echo "export HOME='$dir/home' XDG_RUNTIME_DIR='$dir/home/run' XDG_CONFIG_HOME='$dir/home/config'"
        echo "export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory"
        echo "export LIBGL_ALWAYS_SOFTWARE=1 DISPLAY=$DISPLAY"
        echo "unset TERM COLORTERM TMUX DBUS_SESSION_BUS_ADDRESS"
        printf 'exec dbus-run-session --'
        printf " '%s'" "${COMMAND[@]}"
        echo
    } > "$dir/terminal.sh"
    mkdir -p "$dir/home/run" "$dir/home/config"
    chmod 700 "$dir/home/run"
    setsid sh "$dir/terminal.sh" > "$dir/terminal.log" 2>&1 &
    local terminal_pid=$!
    STARTED+=("$terminal_pid")

    local deadline=$((SECONDS + 30))
    WINDOW=
    while ((SECONDS < deadline)) && [ -z "$WINDOW" ]; do
        WINDOW=$(xdotool search --onlyvisible --class "$CLASS" 2> /dev/null | tail -n 1)
        [ -n "$WINDOW" ] || sleep 0.2
    done
    if [ -z "$WINDOW" ]; then
        result "$name" $starts "fails (no window within 30 s; see terminal.log)"
        stop_started
        return
    fi
    xdotool windowfocus --sync "$WINDOW" 2> /dev/null
    xdotool mousemove --window "$WINDOW" 40 40

    local run shots=() shown=(colour grey mono)
    [ "$theme" = light ] && shown=(light)
    for run in "${shown[@]}"; do
        if ! start_run "$dir" $run; then
            [ $run = colour ] || [ $run = light ] || continue
            result "$name" $starts "fails (the questions were not answered; see $run.demo)"
            stop_started
            return
        fi
        [ $run = colour ] && result "$name" starts "works (TERM=$(cat "$dir/term"))"
        # Ctrl-S pauses; the board is taken in the pause, and the run ended there.
        xdotool key ctrl+s
        sleep 0.8
        shot "$dir" $run && shots+=("$run")
        end_run "$dir" $run
    done

    if [ "$theme" != light ] && start_run "$dir" keys; then
        local got
        got=$(send_and_read "$dir/keys.demo" alt+m)
        case $got in
            0032) result "$name" alt-m works ;;
            "") result "$name" alt-m "fails (no key reached the game)" ;;
            *) result "$name" alt-m "fails (the game read $got)" ;;
        esac
        got=$(send_and_read "$dir/keys.demo" ctrl+Left)
        case $got in
            0073) result "$name" ctrl-left works ;;
            "") result "$name" ctrl-left "fails (no key reached the game)" ;;
            *) result "$name" ctrl-left "fails (the game read $got)" ;;
        esac
        local before
        before=$(polled "$dir/keys.demo" | wc -l)
        xdotool key Pause
        sleep 0.8
        if shot "$dir" pause-key; then
            local line read_instead
            line=$(/usr/bin/python3 "$HERE/check_screen.py" note colour "$dir/pause-key.ppm")
            read_instead=$(polled "$dir/keys.demo" | sed -n "$((before + 1)),\$p" | tr '\n' ' ')
            if [[ $line != "note fails (no note on the screen)" ]]; then
                result "$name" pause-key "${line#note }"
            elif [ -n "$read_instead" ]; then
                result "$name" pause-key "fails (the game read ${read_instead% })"
            else
                result "$name" pause-key "fails (the terminal sends nothing for it)"
            fi
        else
            result "$name" pause-key "fails (no screenshot)"
        fi
        end_run "$dir" keys
    fi
    stop_started

    local screens check_name verdict verdicts display
    for run in "${shown[@]}"; do
        display=${run/light/colour}
        verdicts=()
        if [[ " ${shots[*]} " != *" $run "* ]]; then
            verdicts=("fails (no screenshot)")
        elif ! screens=$(replays "$dir" $run); then
            verdicts=("fails (the recording did not end; see $run.demo)")
        else
            # shellcheck disable=SC2086
            /usr/bin/python3 "$HERE/check_screen.py" board "$display" "$dir/$run.ppm" $screens \
                > "$dir/$run.txt"
            while read -r check_name verdict; do
                case $check_name in
                    glyphs | cells | colours | note)
                        if [ $run = colour ]; then
                            result "$name" "$check_name" "$verdict"
                        elif [ "$verdict" != works ]; then
                            verdicts+=("$check_name ${verdict#fails }")
                        fi ;;
                esac
            done < "$dir/$run.txt"
        fi
        if [ $run != colour ]; then
            if ((${#verdicts[@]} == 0)); then
                result "$name" $run works
            else
                local joined
                # One fault of the whole picture (no border found) is told once.
                joined=$(printf '%s\n' "${verdicts[@]}" | awk '{why = $0; sub(/^[a-z]+ /, "", why)}
                    !seen[why]++ {kept[++n] = $0; whys[n] = why}
                    END {if (n == 1 && NR > 1) {print whys[1]; exit}
                         for (i = 1; i <= n; i++) printf "%s; ", kept[i]}')
                joined=${joined%; }
                [[ $joined == \(* ]] && joined=${joined:1:-1}
                result "$name" "$run" "fails ($joined)"
            fi
        fi
    done
}

for name in "${TERMINALS[@]}"; do
    echo "$name ..." >&2
    run_terminal "$name"
    run_terminal "$name" light
done

failed=0
header="| terminal |"
rule="|---|"
for check in "${CHECKS[@]}"; do header+=" $check |"; rule+="---|"; done
echo "$header"
echo "$rule"
for name in "${TERMINALS[@]}"; do
    line="| $name |"
    for check in "${CHECKS[@]}"; do
        verdict=${RESULT[$name,$check]}
        [[ $verdict == works* || $verdict == "not run (no light theme"* ]] || failed=1
        line+=" $verdict |"
    done
    echo "$line"
done
exit $failed
