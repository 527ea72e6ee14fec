#!/usr/bin/env bash
# Plays the real game in the terminals players use, each on its own virtual X display (foot on a
# headless Wayland compositor), and checks what each shows and reads: screenshots of the board in
# the pause, measured from their pixels, and the keys the game's recording says it polled. Each
# terminal is run twice: set to light text on black (its dark setting), and to black on white.
#
#   tests/terminals/run.sh DUNVIK [TERMINAL...]
#
# TERMINAL is any of: xterm xterm-256color kitty alacritty urxvt st mlterm gnome-terminal konsole
# xfce4-terminal tilix foot (all by default); xterm-256color is xterm set to say
# TERM=xterm-256color, as many systems set it, where the game draws its 256 colours and its
# double-width lines. The table goes to stdout; each terminal's
# screenshots, recording and logs stay in $TERMINALS_OUT (default build/terminals). Exit status 1
# when any check fails. foot's compositor, sway, refuses to run as root: run as root, the script
# runs it as the user $TERMINALS_USER (default dunvikterm), which it creates when missing.
set -uo pipefail

DUNVIK=$(readlink -f "${1:?usage: $0 DUNVIK [TERMINAL...]}")
shift
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(readlink -f "${TERMINALS_OUT:-build/terminals}")
ALL=(xterm xterm-256color kitty alacritty urxvt st mlterm gnome-terminal konsole xfce4-terminal
     tilix foot)
# The terminals the game draws the 40-column screen in double-width lines for, from their answers.
WIDE=(xterm-256color mlterm konsole)
TERMINALS=("${@:-${ALL[@]}}")
CHECKS=(starts glyphs cells colours note grey mono wide light pause-key alt-m ctrl-left)
# Shots taken of each board: the first whose blinking pieces are all lit is measured.
SHOTS=10
# TERMINALS_PALETTE=pc sets each terminal's first 16 colours to the PC's (OSC 4) before the game
# starts: what the checks make of a terminal that shows the PC's own colours.
PC_PALETTE=
if [ "${TERMINALS_PALETTE:-}" = pc ]; then
    index=0
    for colour in 000000 aa0000 00aa00 aa5500 0000aa aa00aa 00aaaa aaaaaa \
                  555555 ff5555 55ff55 ffff55 5555ff ff55ff 55ffff ffffff; do
        PC_PALETTE+="\\033]4;$index;#$colour\\033\\\\"
        index=$((index + 1))
    done
fi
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

# The compositor foot draws on: a headless sway of its own, run by a user who is not root. Sets
# WAYLAND_ENV (the variables a client needs) and AS_USER (the command prefix that runs as that
# user); foot's window is floating, so it keeps the size it asks for.
start_compositor() {
    local dir=$1 user=${TERMINALS_USER:-dunvikterm}
    AS_USER=()
    if [ "$(id -u)" -eq 0 ]; then
        if ! id "$user" > /dev/null 2>&1; then
            useradd --system --create-home --shell /bin/sh "$user" > /dev/null 2>&1 || return 1
        fi
        AS_USER=(runuser -u "$user" --)
        chown -R "$user" "$dir"
    fi
    local run=$dir/home/run
    cat > "$dir/sway.config" <<CONFIG
output HEADLESS-1 resolution 1600x1000 bg #000000 solid_color
default_border none
for_window [app_id="foot"] floating enable
CONFIG
    setsid "${AS_USER[@]}" env -i HOME="$dir/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        XDG_RUNTIME_DIR="$run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman sway -c "$dir/sway.config" > "$dir/sway.log" 2>&1 &
    STARTED+=($!)
    local deadline=$((SECONDS + 10)) socket
    while ((SECONDS < deadline)); do
        socket=$(ls "$run"/sway-ipc.*.sock 2> /dev/null | head -n 1)
        if [ -n "$socket" ] && [ -S "$run/wayland-1" ]; then
            WAYLAND_ENV=(env -i HOME="$dir/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$run"
                         WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$socket")
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The terminal's command line that runs $dir/game.sh in an 80 x 25 window, the window class that
# finds it, and the escape sequences game.sh sends first. "dark" is light text on black, "light"
# black on white: set from the terminal's command line where it can say so, else by the
# sequences that set a terminal's default foreground and background (OSC 10 and 11). SETTING
# says how, for the logs.
terminal_command() {
    local name=$1 program=$2 theme=$3 options=()
    COLOURS=
    local osc_dark='\033]10;#ffffff\033\\\033]11;#000000\033\\'
    local osc_light='\033]10;#000000\033\\\033]11;#ffffff\033\\'
    case $name,$theme in
        xterm*,dark | urxvt,dark) options=(-bg black -fg white) ;;
        xterm*,light | urxvt,light) options=(-bg white -fg black) ;;
        mlterm,dark) options=(-b black -f white) ;;
        mlterm,light) options=(-b white -f black) ;;
        kitty,light) options=(-o background=#ffffff -o foreground=#000000) ;;
        alacritty,light) options=(-o "colors.primary.background='#ffffff'"
                                  -o "colors.primary.foreground='#000000'") ;;
        konsole,light) options=(-p ColorScheme=BlackOnWhite) ;;
        xfce4-terminal,dark) options=(--color-bg=#000000 --color-text=#ffffff) ;;
        xfce4-terminal,light) options=(--color-bg=#ffffff --color-text=#000000) ;;
        foot,light) options=(-o colors.background=ffffff -o colors.foreground=000000) ;;
        st,light | gnome-terminal,*) COLOURS=$([ "$theme" = light ] && echo "$osc_light" || echo "$osc_dark") ;;
    esac
    # tilix draws the background itself, whatever OSC 11 says: its default profile is set, in
    # settings of the run's own (GSETTINGS_BACKEND=keyfile).
    PROFILE=
    if [ "$name" = tilix ]; then
        PROFILE="[com/gexperts/Tilix/profiles/2b7c4080-0ddd-46c5-8f23-563fd3ba789d]
use-theme-colors=false
background-color='$([ "$theme" = light ] && echo "#ffffff" || echo "#000000")'
foreground-color='$([ "$theme" = light ] && echo "#000000" || echo "#ffffff")'"
        options=(profile "use-theme-colors=false")
    fi
    SETTING="${options[*]:-its own}${COLOURS:+ and OSC 10/11}${PROFILE:+: $PROFILE}"
    [ "$name" = tilix ] && options=()
    case $name in
        xterm) CLASS=XTerm; COMMAND=(xterm -geometry 80x25 "${options[@]}" -e "$program") ;;
        xterm-256color) CLASS=XTerm
            COMMAND=(xterm -tn xterm-256color -geometry 80x25 "${options[@]}" -e "$program") ;;
        kitty) CLASS=kitty
            COMMAND=(kitty --config NONE -o initial_window_width=80c -o initial_window_height=25c
                     -o remember_window_size=no "${options[@]}" "$program") ;;
        alacritty) CLASS=Alacritty
            COMMAND=(alacritty --config-file /dev/null -o window.dimensions.columns=80
                     -o window.dimensions.lines=25 "${options[@]}" -e "$program") ;;
        urxvt) CLASS=URxvt; COMMAND=(urxvt -geometry 80x25 "${options[@]}" -e "$program") ;;
        st) CLASS=st-256color; COMMAND=(stterm -g 80x25 -e "$program") ;;
        mlterm) CLASS=mlterm; COMMAND=(mlterm -g 80x25 "${options[@]}" -e "$program") ;;
        gnome-terminal) CLASS=Gnome-terminal
            COMMAND=(gnome-terminal --geometry=80x25 --wait -- "$program") ;;
        konsole) CLASS=konsole
            COMMAND=(konsole --nofork --hide-menubar --hide-tabbar -p TerminalColumns=80
                     -p TerminalRows=25 "${options[@]}" -e "$program") ;;
        xfce4-terminal) CLASS=Xfce4-terminal
            COMMAND=(xfce4-terminal --disable-server --geometry=80x25 --hide-menubar
                     --hide-toolbar --hide-scrollbar "${options[@]}" -x "$program") ;;
        tilix) CLASS=Tilix
            COMMAND=(tilix --new-process --geometry=80x25 --window-style=disable-csd-hide-toolbar
                     -e "$program") ;;
        foot) CLASS=foot; COMMAND=(foot --window-size-chars=80x25 "${options[@]}" "$program") ;;
        *) return 1 ;;
    esac
}

# Keys and screenshots: by xdotool and ImageMagick on X, by wtype and grim on Wayland. There
# each wtype is a keyboard of its own, and sway tells the window it lost the focus and got it
# back whenever a keyboard comes or goes, which pauses the game: the key that comes first may only
# end that pause. So a wtype types the key up to three times, 1.5 s apart, and is ended as soon as
# the game has read it (send_and_read); the game is left paused when it goes.
press() {
    if [ -z "$WAYLAND" ]; then
        xdotool key "$1"
        return
    fi
    local parts=() args=(-s 50) part times=${2:-1}
    IFS=+ read -r -a parts <<< "$1"
    for ((; times > 0; times--)); do
        for part in "${parts[@]:0:${#parts[@]}-1}"; do args+=(-M "$part"); done
        args+=(-k "${parts[-1]}")
        for part in "${parts[@]:0:${#parts[@]}-1}"; do args+=(-m "$part"); done
        ((times > 1)) && args+=(-s 1500)
    done
    "${AS_USER[@]}" "${WAYLAND_ENV[@]}" wtype "${args[@]}"
}

shot() {
    local dir=$1 name=$2
    if [ -z "$WAYLAND" ]; then
        timeout 10 import -window "$WINDOW" "$dir/$name.png" 2>> "$dir/import.log"
    else
        "${AS_USER[@]}" "${WAYLAND_ENV[@]}" timeout 10 grim -g "$WINDOW" "$dir/$name.png" \
            2>> "$dir/import.log"
    fi && convert "$dir/$name.png" -depth 8 "ppm:$dir/$name.ppm"
}

# The window: its X id, or its place on the Wayland screen as grim takes it ("x,y wxh").
find_window() {
    if [ -z "$WAYLAND" ]; then
        xdotool search --onlyvisible --class "$CLASS" 2> /dev/null | tail -n 1
        return
    fi
    "${AS_USER[@]}" "${WAYLAND_ENV[@]}" swaymsg -t get_tree 2> /dev/null | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == sys.argv[1] and node["rect"]["width"] > 0:
        r = node["rect"]
        print("%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"]))
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$CLASS"
}

# The keys the recording says were polled, in hex, one a line.
polled() { awk '$1 == "k" {print $3}' "$1" 2>/dev/null; }

# Sends a key and waits for the game to poll a new one; prints what it polled (empty if none).
send_and_read() {
    local demo=$1 key=$2 before
    before=$(polled "$demo" | wc -l)
    local typist=
    if [ -z "$WAYLAND" ]; then
        press "$key"
    else
        setsid bash -c "$(declare -f press); $(declare -p AS_USER WAYLAND_ENV WAYLAND); press $key 3" \
            > /dev/null 2>&1 &
        typist=$!
    fi
    local deadline=$((SECONDS + ${typist:+3} + 3))
    while ((SECONDS < deadline)); do
        if (($(polled "$demo" | wc -l) > before)); then
            [ -n "$typist" ] && kill -TERM -- "-$typist" 2> /dev/null
            polled "$demo" | sed -n "$((before + 1))p"
            return 0
        fi
        sleep 0.1
    done
    [ -n "$typist" ] && kill -TERM -- "-$typist" 2> /dev/null
}

# The game's screens at the end of the recording and one poll on each side, replayed headless
# (the one before is no run where the last key came at the last poll).
replays() {
    local dir=$1 run=$2 polls k made=0
    polls=$(awk '$1 == "end" {print $2}' "$dir/$run.demo")
    [ -n "$polls" ] || return 1
    for k in $((polls - 1)) "$polls" $((polls + 1)); do
        sed "s/^end .*/end $k exit/" "$dir/$run.demo" > "$dir/$run-end$k.demo"
        if "$DUNVIK" --replay "$dir/$run-end$k.demo" --headless --dump-attributes \
            > "$dir/$run-screen$k.txt" 2>> "$dir/replay.log"; then
            echo "$dir/$run-screen$k.txt"
            made=$((made + 1))
        elif ((k >= polls)); then
            return 1
        fi
    done
    ((made > 0))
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

# A terminal's runs: in its dark setting one for each display and one for the keys; in its light
# setting the colour display, whose black must still be black.
run_terminal() {
    local name=$1 theme=$2 dir="$OUT/$1" runs=(colour grey mono keys) starts=starts
    if [ "$theme" = light ]; then
        dir="$OUT/$1-light" runs=(light) starts=light
    else
        for check in "${CHECKS[@]}"; do result "$name" "$check" "not run"; done
    fi
    rm -rf "$dir"
    mkdir -p "$dir/home"
    if ! terminal_command "$name" "$dir/game.sh" "$theme"; then
        result "$name" starts "fails (unknown terminal)"
        return
    fi
    if ! command -v "${COMMAND[0]}" > /dev/null; then
        result "$name" $starts "fails (${COMMAND[0]} is not installed)"
        return
    fi
    echo "$SETTING" > "$dir/setting"
    # A run for each display, whose board is taken in the pause soon after play begins, before
    # the enemies come near, and one for the keys.
    cat > "$dir/game.sh" <<SCRIPT
#!/bin/sh
echo "\$TERM" > "$dir/term"
echo "\${COLORTERM:-}" > "$dir/colorterm"
printf '$COLOURS$PC_PALETTE'
# A moment in the terminal's own colours, for the shot that shows its setting.
printf 'DUNVIK'
touch "$dir/ready"
sleep 3
cd "$dir" || exit 1
for run in ${runs[*]}; do
    sh -c 'echo \$\$ > "$dir/pid.\$0"; exec "\$1" --seed $SEED --mute --record "\$0.demo" --hiscore HISCORE.dvk' \$run "$DUNVIK"
done
SCRIPT
    chmod +x "$dir/game.sh"
    mkdir -p "$dir/home/run" "$dir/home/config"
    chmod 700 "$dir/home/run"
    WAYLAND=
    if [ "$name" = foot ]; then
        WAYLAND=1
        if ! start_compositor "$dir"; then
            result "$name" $starts "fails (sway did not start; see sway.log)"
            stop_started
            return
        fi
        # The game in foot, as the compositor's user, with a UTF-8 locale.
        {
            echo "#!/bin/sh"
            echo "export LANG=C.UTF-8 LC_ALL=C.UTF-8"
            printf 'exec'
            printf ' %q' "${WAYLAND_ENV[@]}" LANG=C.UTF-8 LC_ALL=C.UTF-8 "${COMMAND[@]}"
            echo
        } > "$dir/terminal.sh"
        setsid "${AS_USER[@]}" sh "$dir/terminal.sh" > "$dir/terminal.log" 2>&1 &
    else
        if ! start_display "$dir"; then
            result "$name" $starts "fails (Xvfb did not start)"
            return
        fi
        # A clean home, a UTF-8 locale, and a session bus of its own for the terminals that
        # need one.
        {
            echo "#!/bin/sh"
            echo "export HOME='$dir/home' XDG_RUNTIME_DIR='$dir/home/run' XDG_CONFIG_HOME='$dir/home/config'"
            if [ -n "$PROFILE" ]; then
                mkdir -p "$dir/home/config/glib-2.0/settings"
                echo "$PROFILE" > "$dir/home/config/glib-2.0/settings/keyfile"
                echo "export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=keyfile"
            else
                echo "export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory"
            fi
            echo "export LIBGL_ALWAYS_SOFTWARE=1 DISPLAY=$DISPLAY"
            echo "unset TERM COLORTERM TMUX DBUS_SESSION_BUS_ADDRESS"
            printf 'exec dbus-run-session --'
            printf ' %q' "${COMMAND[@]}"
            echo
        } > "$dir/terminal.sh"
        setsid sh "$dir/terminal.sh" > "$dir/terminal.log" 2>&1 &
    fi
    STARTED+=($!)
    disown -a  # their ends are expected: no job notices

    local deadline=$((SECONDS + 30))
    WINDOW=
    while ((SECONDS < deadline)) && [ -z "$WINDOW" ]; do
        WINDOW=$(find_window)
        [ -n "$WINDOW" ] || sleep 0.2
    done
    if [ -z "$WINDOW" ]; then
        result "$name" $starts "fails (no window within 30 s; see terminal.log)"
        stop_started
        return
    fi
    if [ -z "$WAYLAND" ]; then
        xdotool windowfocus --sync "$WINDOW" 2> /dev/null
        xdotool mousemove --window "$WINDOW" 40 40
    fi

    # The setting, seen before the game starts: the window's commonest colour.
    local waited=$((SECONDS + 10)) seen
    while ((SECONDS < waited)) && [ ! -e "$dir/ready" ]; do sleep 0.1; done
    sleep 1.5
    if shot "$dir" setting; then
        seen=$(/usr/bin/python3 "$HERE/check_screen.py" background "$dir/setting.ppm" "$theme")
        if [ -n "$seen" ]; then
            result "$name" $starts "fails (its $theme setting was not applied: $seen)"
            stop_started
            return
        fi
    fi

    local run shots=() shown=(colour grey mono) i
    [ "$theme" = light ] && shown=(light)
    for run in "${shown[@]}"; do
        if ! start_run "$dir" $run; then
            [ $run = colour ] || [ $run = light ] || continue
            result "$name" $starts "fails (the questions were not answered; see $run.demo)"
            stop_started
            return
        fi
        [ $run = colour ] && result "$name" starts "works (TERM=$(cat "$dir/term"))"
        # Ctrl-S pauses; the board is taken in the pause, some times over, as blinking pieces
        # show in one phase of the blink only, and the run ended there.
        local typist=
        if [ -z "$WAYLAND" ]; then
            shot "$dir" "$run-play"  # the board in play, to look at
            press ctrl+s
        else
            # The last answer's keyboard left the game paused: a key ends that pause, the board
            # is built, and Ctrl-S comes from the same keyboard, kept until the shots are taken.
            setsid "${AS_USER[@]}" "${WAYLAND_ENV[@]}" wtype -s 50 -k Right -s 3000 -M ctrl -k s \
                -m ctrl -s 60000 > /dev/null 2>&1 &
            typist=$!
            sleep 3.3
        fi
        sleep 0.8
        for ((i = 1; i <= SHOTS; i++)); do
            shot "$dir" "$run-shot$i" && shots+=("$run-shot$i")
            sleep 0.$((RANDOM % 3 + 1))
        done
        [ -n "$typist" ] && kill -TERM -- "-$typist" 2> /dev/null
        end_run "$dir" $run
    done

    if [ "$theme" != light ] && [ -n "$WAYLAND" ]; then
        # Every key sent there ends with the focus leaving, which pauses the game as well.
        result "$name" pause-key "not run (a key sent on Wayland brings a focus change, which pauses too)"
    fi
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
        [ -z "$WAYLAND" ] && press Pause
        sleep 0.8
        if [ -n "$WAYLAND" ]; then
            :
        elif shot "$dir" pause-key; then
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

    local screens check_name verdict verdicts display picked colours wide=
    [[ " ${WIDE[*]} " == *" $name "* ]] && wide=--wide
    # How many colours the terminal says it can show, as the game reads it.
    colours=$(tput -T "$(cat "$dir/term" 2> /dev/null)" colors 2> /dev/null || echo 8)
    case $(cat "$dir/colorterm" 2> /dev/null) in truecolor | 24bit) colours=16777216 ;; esac
    for run in "${shown[@]}"; do
        display=${run/light/colour}
        verdicts=()
        local taken=()
        mapfile -t taken < <(printf '%s\n' "${shots[@]}" | grep "^$run-shot" | sed "s|^|$dir/|; s|$|.ppm|")
        if ((${#taken[@]} == 0)); then
            verdicts=("(no screenshot)")
        elif ! screens=$(replays "$dir" $run); then
            verdicts=("(the recording did not end; see $run.demo)")
        else
            # shellcheck disable=SC2086
            picked=$(/usr/bin/python3 "$HERE/check_screen.py" lit "$display" $screens -- \
                "${taken[@]}")
            cp "$picked" "$dir/$run.ppm"
            cp "${picked%.ppm}.png" "$dir/$run.png"
            # shellcheck disable=SC2086
            /usr/bin/python3 "$HERE/check_screen.py" board "$display" "$dir/$run.ppm" $screens \
                --colours "$colours" $wide > "$dir/$run.txt"
            while read -r check_name verdict; do
                case $check_name in
                    glyphs | cells | colours | note | wide)
                        if [ $run = colour ]; then
                            result "$name" "$check_name" "$verdict"
                        elif [ "$verdict" != works ] && [[ $verdict != n/a* ]]; then
                            verdicts+=("$check_name ${verdict#fails }")
                        fi ;;
                esac
            done < "$dir/$run.txt"
        fi
        if [ $run = colour ] && ((${#verdicts[@]} > 0)); then
            for check_name in glyphs cells colours note wide; do
                result "$name" $check_name "fails ${verdicts[0]}"
            done
        elif [ $run != colour ]; then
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

started_at=$SECONDS
for name in "${TERMINALS[@]}"; do
    echo "$name ..." >&2
    run_terminal "$name" dark
    run_terminal "$name" light
done

# The table, as the README keeps it: each terminal with the TERM it set, then its checks.
failed=0
header="| terminal (TERM) |"
rule="|---|"
declare -A TITLE=([grey]="no colour" [mono]=monochrome [pause-key]="Pause key" [alt-m]=Alt-M
                  [ctrl-left]=Ctrl-Left)
for check in "${CHECKS[@]:1}"; do header+=" ${TITLE[$check]:-$check} |"; rule+="---|"; done
echo "$header"
echo "$rule"
for name in "${TERMINALS[@]}"; do
    started=${RESULT[$name,starts]}
    if [[ $started == "works (TERM="* ]]; then
        started=${started#works (TERM=}
        line="| $name (${started%)}) |"
    else
        line="| $name: $started |"
        failed=1
    fi
    for check in "${CHECKS[@]:1}"; do
        verdict=${RESULT[$name,$check]}
        [[ $verdict == works* || $verdict == n/a* || $verdict == "not run (a key sent on Wayland"* ]] ||
            failed=1
        verdict=${verdict/#fails (/fails: }
        [[ $verdict == "fails: "* ]] && verdict=${verdict%)}
        line+=" $verdict |"
    done
    echo "$line"
done
echo "($(date -u +%Y-%m-%d), $((SECONDS - started_at)) s)" >&2
exit $failed
