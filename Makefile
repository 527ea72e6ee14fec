# Set-up, build, play and test. The first two targets are all a new player needs: make run builds
# only the game, make test builds and runs everything with warnings as errors.
#
# Two build folders, so that one never inherits the other's settings: the player's build (the game
# alone, warnings shown) and the development build (everything, the tests included, warnings are
# errors).
BUILD ?= build
DEV_BUILD ?= build-dev
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The build tools' own make runs inside this one: keep it from announcing every folder it enters.
MAKEFLAGS += --no-print-directory

# Each target installs what it needs and nothing more: the game needs only these.
GAME_PACKAGES := cmake g++ make pkg-config libncurses-dev libasound2-dev
# The tests: GoogleTest, a terminal emulator library for the painter, tmux and the tools of the
# real-binary tests (ps, perl, python3's WAV reader, the menu entry's checker and launcher, a
# clock slowed for a live run).
TEST_PACKAGES := libgtest-dev libvterm-dev tmux perl procps python3 desktop-file-utils \
                 libglib2.0-bin ncurses-term kitty-terminfo faketime
BENCH_PACKAGES := libbenchmark-dev

FUZZ_PACKAGES := clang libclang-rt-14-dev libfuzzer-14-dev
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := demo_parser options high_score key_input upload
SOAK_TICKS ?= 10000000
COST_PACKAGES := gcc tmux perl pacman4console ninvaders nsnake moon-buggy bastet
# The web page: the compiler, the console font its glyphs come from, and a server for web-run.
WEB_PACKAGES := emscripten nodejs node-acorn console-data python3 gzip
WEB_FONT := /usr/share/consolefonts/default8x16.psf.gz
WEB_PORT ?= 8080

# The terminals players use, each on a virtual X display, and the tools that drive and measure
# them: keys by xdotool, screenshots by ImageMagick, software OpenGL for kitty and Alacritty, a
# session bus for GNOME Terminal, Konsole, xfce4-terminal and tilix, and the X fonts a stock xterm
# draws with. foot draws only on Wayland: a headless sway for it, its keys by wtype, its
# screenshots by grim, and a user of its own to run them (sway refuses to run as root).
TERMINAL_PACKAGES := xvfb xdotool imagemagick python3 dbus-daemon dbus-x11 libgl1-mesa-dri \
                     xfonts-base fonts-dejavu-core xterm kitty alacritty rxvt-unicode stterm \
                     mlterm gnome-terminal konsole xfce4-terminal tilix foot sway grim wtype \
                     passwd util-linux
TERMINALS ?=

# The score server: its HTTP, database and JSON libraries; PostgreSQL for the tests of several
# servers on one database; the load tools of its benchmark.
SERVER_PACKAGES := libmicrohttpd-dev libsqlite3-dev libpqxx-dev nlohmann-json3-dev libssl-dev \
                   libcpp-httplib-dev
SERVER_TEST_PACKAGES := postgresql-15 libcurl4
SERVER_BENCH_PACKAGES := wrk hey nginx-light
SERVE_PORT ?= 8090
SERVE_ARGS ?=

# The Debian packages: the packaging tools, everything the three packages build from, and for
# deb-test a tool that makes a fresh Debian 12 chroot.
DEB_PACKAGES := debhelper dpkg-dev fakeroot lintian
DEB_TEST_PACKAGES := mmdebstrap util-linux
# The release the upgrade test starts from: 1.0.0, by its tag where the clone has tags.
DEB_PREVIOUS ?= $(shell git rev-parse -q --verify 'v1.0.0^{commit}' 2>/dev/null || \
                  echo 36df907340fda97c1828df6f9a05f0dfbec37269)

# The browser tests: Debian's chromium, and node with npm for the pinned playwright-core.
WEB_TEST_PACKAGES := chromium nodejs
WEB_TEST_ENV = WEB_ROOT=$(abspath build-web) DUNVIK=$(abspath $(DEV_BUILD)/dunvik) \
               DUNVIK_SCORES=$(abspath $(DEV_BUILD)/server/dunvik-scores) \
               DEMOS=$(abspath $(DEV_BUILD)/web-demos)

.PHONY: run game test setup setup-game build bench cost terminals sanitize soak fuzz format install clean web web-run \
        web-test web-cost web-watch-bench web-test-setup serve serve-bench server-setup server-test-setup deb deb-test

# Ctrl-C reaches make as well as the game, which ends by it as a player asked: the shell waits
# for the game and then ends quietly, so that make does not report the game's ending as a failure
# (make itself still ends by the signal, and the shell sees 130).
run: game
	@trap 'exit 0' INT; ./$(BUILD)/dunvik $(ARGS)

test: build
	ctest --test-dir $(DEV_BUILD) --output-on-failure -j $(JOBS)

# What the game needs, and what developing it needs besides.
setup-game:
	@./scripts/setup.sh $(GAME_PACKAGES)

setup:
	@./scripts/setup.sh $(GAME_PACKAGES) $(TEST_PACKAGES)

# The player's build of one target: no test is configured, and a warning of a newer compiler does
# not stop it.
define player_build
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDUNVIK_TESTS=OFF -DDUNVIK_WERROR=OFF \
	    > /dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(1)
endef

# The game alone, as a player or a packager builds it.
game: setup-game
	$(call player_build,dunvik)

# Everything, the tests included, as the game is developed: warnings are errors.
build: setup server-test-setup
	@cmake -S . -B $(DEV_BUILD) -DCMAKE_BUILD_TYPE=Release -DDUNVIK_TESTS=ON -DDUNVIK_WERROR=ON \
	    -DDUNVIK_SERVER=ON > /dev/null
	@cmake --build $(DEV_BUILD) -j $(JOBS)

bench:
	@./scripts/setup.sh $(GAME_PACKAGES) $(BENCH_PACKAGES)
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDUNVIK_BENCH=ON -DDUNVIK_WERROR=ON
	cmake --build build-bench -j $(JOBS) --target dunvik_bench
	./build-bench/bench/dunvik_bench

# What the real game costs to run in a terminal (CPU, wakes, bytes, memory, the first screen)
# against its goals, against a bare program doing the same visible work, and next to five terminal
# games from Debian, each alone in an 80 x 25 tmux. COST_SECONDS=1 COST_WINDOWS=3 COST_GAMEOVERS=1
# for a quick run. The report is kept in $(BUILD)/cost.txt.
cost:
	@./scripts/setup.sh $(GAME_PACKAGES) $(COST_PACKAGES)
	$(call player_build,dunvik)
	./bench/cost.sh $(BUILD)/dunvik | tee $(BUILD)/cost.txt

# The real game in xterm (also as xterm-256color), kitty, Alacritty, rxvt-unicode, st, mlterm,
# GNOME Terminal, Konsole, xfce4-terminal, tilix and foot (TERMINALS="xterm st" for some), each
# set dark and light: what each draws and which keys reach the game, as a table.
# Screenshots and recordings are kept in $(BUILD)/terminals.
terminals:
	@./scripts/setup.sh $(GAME_PACKAGES) $(TERMINAL_PACKAGES)
	$(call player_build,dunvik)
	@TERMINALS_OUT=$(BUILD)/terminals ./tests/terminals/run.sh $(BUILD)/dunvik $(TERMINALS)

sanitize: setup server-test-setup
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDUNVIK_SANITIZE=ON -DDUNVIK_TESTS=ON \
	    -DDUNVIK_WERROR=ON -DDUNVIK_SERVER=ON
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Bot play for SOAK_TICKS ticks over many seeds and all three displays, under the sanitizers, on
# every core; a failing run's recording is left in build-soak/failures.
soak: setup-game
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNVIK_SANITIZE=ON -DDUNVIK_SOAK=ON \
	    -DDUNVIK_WERROR=ON > /dev/null
	cmake --build build-soak -j $(JOBS) --target dunvik_soak
	@mkdir -p build-soak/failures
	./build-soak/dunvik_soak --ticks $(SOAK_TICKS) --jobs $(JOBS) --out build-soak/failures

# Each fuzz target runs for FUZZ_SECONDS from the committed corpus (new finds go to build-fuzz).
fuzz:
	@./scripts/setup.sh $(GAME_PACKAGES) $(FUZZ_PACKAGES) $(SERVER_PACKAGES)
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNVIK_FUZZ=ON \
	    -DDUNVIK_WERROR=ON -DDUNVIK_SERVER=ON > /dev/null
	cmake --build build-fuzz -j $(JOBS)
	@for target in $(FUZZ_TARGETS); do \
	    mkdir -p build-fuzz/corpus/$$target; \
	    echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	    ./build-fuzz/tests/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=5 \
	        -print_final_stats=1 -artifact_prefix=build-fuzz/$$target- \
	        build-fuzz/corpus/$$target tests/fuzz/corpus/$$target 2>build-fuzz/$$target.log || { tail -n 40 build-fuzz/$$target.log; exit 1; }; \
	    tail -n 8 build-fuzz/$$target.log; \
	done

# The game as a static web page in build-web/: index.html, dunvik.js, dunvik.wasm, font.bin.
web:
	@./scripts/setup.sh $(GAME_PACKAGES) $(WEB_PACKAGES)
	$(call player_build,dunvik_font_tool)
	@mkdir -p build-web build-web-cmake
	@gzip -dc $(WEB_FONT) > build-web-cmake/font.psf
	@./$(BUILD)/dunvik_font_tool build-web-cmake/font.psf build-web/font.bin
	@cp console/web/page/index.html console/web/page/FONT-LICENSE.txt \
	    console/web/page/manifest.webmanifest console/web/page/icon-*.png build-web/
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build-web-cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
	    -DDUNVIK_WEB_OUT=$(CURDIR)/build-web > /dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build build-web-cmake -j $(JOBS) --target dunvik_web
	@./scripts/page_worker.sh console/web/page/sw.js build-web
	@echo "The page is in build-web/"

# Serves the page on this machine only, with its security policy as a header.
web-run: web
	@python3 scripts/serve_page.py build-web $(WEB_PORT)

# The page in headless Chromium (Debian's) driven by the pinned playwright-core: the first screen,
# keys, the capture, the pause, the best score across a reload, the tones of a board; bot demos
# replayed in the page must end exactly as the native replay does; the download's size budget.
web-test: web build web-test-setup
	@cmake --build $(DEV_BUILD) -j $(JOBS) --target dunvik_web_demos
	@rm -rf $(DEV_BUILD)/web-demos && mkdir -p $(DEV_BUILD)/web-demos
	./$(DEV_BUILD)/tests/dunvik_web_demos $(DEV_BUILD)/web-demos
	cd tests/web && $(WEB_TEST_ENV) node --test *.test.mjs

# The page's first screen, its CPU while idle at the prompts, in play and at the game-over prompt
# (beside a floor page that draws the same changes), and its compressed size.
web-cost: web web-test-setup
	$(WEB_TEST_ENV) node bench/web_cost.mjs

server-setup:
	@./scripts/setup.sh $(SERVER_PACKAGES)

server-test-setup:
	@./scripts/setup.sh $(SERVER_PACKAGES) $(SERVER_TEST_PACKAGES)

# The score server on 127.0.0.1:SERVE_PORT (8090) with its scores in dunvik-scores.db, and the
# game's page under /play/; SERVE_ARGS="--db postgresql://..." or "--listen HOST:PORT" change
# them. It has a build folder of its own, so the player's build stays the game alone.
# The server's builds link with link-time optimisation: a replay's hot path crosses the game's
# files in small calls (the screen, the board, the clock), which it inlines across them.
serve: web setup-game server-setup
	@cmake -S . -B build-serve -DCMAKE_BUILD_TYPE=Release -DDUNVIK_TESTS=OFF -DDUNVIK_SERVER=ON \
	    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON > /dev/null
	@cmake --build build-serve -j $(JOBS) --target dunvik-scores
	./build-serve/server/dunvik-scores --web build-web --listen 127.0.0.1:$(SERVE_PORT) $(SERVE_ARGS)

# The score server against its goals: verification on one core, the table under wrk with
# 100,000 ranked games (SERVE_BENCH_GAMES) beside nginx serving it as a file and under 1,500 slow
# clients, submissions with SQLite and PostgreSQL, memory; live runs (SERVE_BENCH_GAMES=live: only
# they).
SERVE_BENCH_GAMES ?= 100000
serve-bench: setup server-test-setup
	@./scripts/setup.sh $(SERVER_BENCH_PACKAGES)
	@cmake -S . -B build-serve-bench -DCMAKE_BUILD_TYPE=Release -DDUNVIK_TESTS=OFF \
	    -DDUNVIK_SERVER=ON -DDUNVIK_WERROR=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON > /dev/null
	@cmake --build build-serve-bench -j $(JOBS) --target dunvik_serve_bench
	cd build-serve-bench && ./server/dunvik_serve_bench $(SERVE_BENCH_GAMES)

# A watcher joining a 60-minute live run in the page, in headless Chromium, at Beginner and at
# Advanced: from the stream's first request to the present screen (WATCH_MINUTES, WATCH_JOINS).
web-watch-bench: web web-test-setup server-test-setup
	@cmake -S . -B build-serve-bench -DCMAKE_BUILD_TYPE=Release -DDUNVIK_TESTS=OFF \
	    -DDUNVIK_SERVER=ON -DDUNVIK_WERROR=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON > /dev/null
	@cmake --build build-serve-bench -j $(JOBS) --target dunvik_serve_bench dunvik-scores
	SERVE_BENCH=$(abspath build-serve-bench/server/dunvik_serve_bench) \
	    DUNVIK_SCORES=$(abspath build-serve-bench/server/dunvik-scores) WEB_ROOT=$(abspath build-web) \
	    node bench/web_watch.mjs

web-test-setup:
	@./scripts/setup.sh $(WEB_TEST_PACKAGES)
	@command -v npm > /dev/null || ./scripts/setup.sh npm
	@cd tests/web && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

# Every C++ file in the committed .clang-format style.
format:
	@./scripts/setup.sh clang-format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# The game, its manual and its menu entry under PREFIX; DESTDIR=/some/root stages them there
# instead, as a package build does.
install: game
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# dunvik, dunvik-scores and dunvik-web as Debian packages in build-deb/, from the tree as it is,
# checked by lintian (no error, no warning).
deb:
	@./scripts/setup.sh $(DEB_PACKAGES) $(GAME_PACKAGES) $(SERVER_PACKAGES) $(WEB_PACKAGES)
	@JOBS=$(JOBS) ./scripts/deb.sh build-deb

# The packages in a fresh Debian 12 chroot: installed, run, upgraded from DEB_PREVIOUS and
# purged; and built a second time elsewhere, to the same bytes.
deb-test: deb
	@./scripts/setup.sh $(DEB_TEST_PACKAGES)
	@JOBS=$(JOBS) ./scripts/deb_test.sh build-deb $(DEB_PREVIOUS)

clean:
	rm -rf build-deb build-deb-test $(BUILD) $(DEV_BUILD) build-bench build-asan build-soak build-fuzz build-web build-web-cmake build-serve build-serve-bench \
	    tests/web/node_modules
