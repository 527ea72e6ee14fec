// The page around the game: the canvas, key events, Web Audio, stored scores, demos, and the
// window.dunvik hook. Bundled ahead of the compiled game in dunvik.js.
'use strict';

(function () {
  const WIDTH = 640;
  const HEIGHT = 400;
  const SCORES_KEY = 'dunvik.hiscore';
  const MUTE_KEY = 'dunvik.mute';
  const DROPPED_KEY = 'dunvik.dropped';
  const DEMO_PATH = '/replay.demo';
  // Tones are placed this far ahead of the audio clock, so that none starts late.
  const LEAD_SECONDS = 0.05;
  // Where sound starts from or falls back to silence it fades over 1 ms, as the native player.
  const RAMP_SECONDS = 0.001;
  const LOWEST_HZ = 37;

  const params = new URLSearchParams(location.search);
  // A live run to watch (?live=ID), or this tab's ranked run (?ranked=ID, its token kept for
  // the tab).
  const liveId = /^\d{1,18}$/.test(params.get('live') || '') ? params.get('live') : null;
  let ranked = null;
  // Storage a browser may refuse (private windows, blocked site data): the game still plays,
  // it only cannot keep what it stores.
  const store = {
    get(area, key) {
      try {
        return window[area].getItem(key);
      } catch {
        return null;
      }
    },
    // True, or the browser's refusal (a DOMException: its name says why).
    set(area, key, value) {
      try {
        window[area].setItem(key, value);
        return true;
      } catch (error) {
        return error;
      }
    },
    remove(area, key) {
      try {
        window[area].removeItem(key);
      } catch {
        // nothing was kept
      }
    },
  };
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const soundButton = document.getElementById('sound');

  // ---- the hook the browser tests read --------------------------------------------------------

  // The tests read the first tones of a run (a board build's); later ones are not kept.
  const LOGGED_TONES = 512;
  const toneLog = [];
  const text = (fn) => (Module.calledRun ? UTF8ToString(fn()) : '');
  const hook = {
    ready: false,
    finished: false,
    error: '',
    frames: 0,             // pictures sent to the canvas so far
    firstScreenMs: null,   // when the first one was, in ms since the page began to load
    // The screen's 25 rows as the report starts with them.
    screenText: () => text(() => Module._dunvik_report()).split('\n').slice(0, 25),
    report: () => text(() => Module._dunvik_report()),
    // The note over the picture (the pause's), as text.
    note: () => text(() => Module._dunvik_note()),
    clockText: () => text(() => Module._dunvik_clock_text()),
    polls: () => (Module.calledRun ? Module._dunvik_polls() : 0),
    // The first LOGGED_TONES tones of the run.
    tones: () => toneLog.map((t) => ({ startMs: t.startMs, endMs: t.endMs, hz: t.hz })),
  };
  window.dunvik = hook;

  // ---- the screen ---------------------------------------------------------------------------

  // The picture lives in the game's memory; only the rectangles that changed are put on the
  // canvas, straight from there.
  let image = null;
  function show(pixels, rects, count) {
    if (image === null || image.data.buffer !== HEAPU8.buffer || image.pixels !== pixels) {
      image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, WIDTH * HEIGHT * 4),
        WIDTH, HEIGHT);
      image.pixels = pixels;
    }
    for (let i = rects >> 2, end = i + 4 * count; i < end; i += 4) {
      context.putImageData(image, 0, 0, HEAP32[i], HEAP32[i + 1], HEAP32[i + 2], HEAP32[i + 3]);
    }
    touchControls.screenChanged();
    if (hook.frames++ === 0) hook.firstScreenMs = performance.now();
  }

  // ---- the layout ---------------------------------------------------------------------------

  const game = document.getElementById('game');
  const stage = document.getElementById('stage');
  const touch = document.getElementById('touch');
  const bar = document.getElementById('bar');
  const items = document.getElementById('items');
  const menuButton = document.getElementById('menu');
  // Room the touch controls take: a column on each side of the picture (the pad's on the left,
  // the other keys' on the right), or a band below it.
  const LEFT_PX = 156;
  const RIGHT_PX = 124;
  const BAND_PX = 200;
  // Where neither leaves the picture's cells 8 CSS pixels (a small phone, or one held sideways
  // with little height), the controls fold into two rows of finger-sized keys along the bottom:
  // the pad on the left, the play keys on the right. The picture takes the room that keeps its
  // cells readable and the keys may lie, half seen through, over its last three rows (the
  // field's bottom wall and the score lines), which a player glances at and never steers in:
  // smaller cells would cost reading the whole field, and keys moved into the Menu would cost
  // two taps in the middle of a chase.
  const LOW_PX = 96;
  const CELL_PX = 8;
  const COLUMNS = 40;
  const ROWS = 25;
  const OVER_ROWS = 3;
  const ANSWERS_PX = 64;

  // Device pixels per picture pixel for an area of CSS pixels: whole steps where two whole steps
  // of CSS pixels fit, so that every cell is drawn alike; below that, and in full screen, the
  // largest fraction that fits (the canvas is sampled nearest-neighbour, so the cells stay crisp).
  function scaleFor(width, height, ratio, full) {
    const best = Math.min(width * ratio / WIDTH, height * ratio / HEIGHT);
    if (best <= 0) return 0;
    return full || best < 2 * ratio ? best : Math.floor(best);
  }

  function putAt(element, left, top, width, height) {
    element.style.left = left + 'px';
    element.style.top = top + 'px';
    element.style.width = Math.max(0, width) + 'px';
    element.style.height = Math.max(0, height) + 'px';
  }

  // The picture as large as the window allows, centred on whole device pixels so that none is
  // smeared; with touch controls beside it or below it, whichever leaves it larger.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const full = document.fullscreenElement === game;
    const width = game.clientWidth;
    const height = game.clientHeight;
    let area = { left: 0, top: 0, width, height };
    if (!touch.hidden) {
      const beside = scaleFor(width - LEFT_PX - RIGHT_PX, height, ratio, full);
      const below = scaleFor(width, height - BAND_PX, ratio, full);
      // The device pixels per picture pixel that draw a cell CELL_PX across.
      const readable = (CELL_PX * COLUMNS * ratio) / WIDTH;
      const low = Math.max(beside, below) < readable;
      if (low) {
        // As high as leaves the keys over no more than its last rows and the keys of a prompt
        // below its question (on the last row), never below readable cells (nor above the room
        // there is), at the top, and the keys over all of it.
        const over = ((height - LOW_PX) * ROWS) / (ROWS - OVER_ROWS);
        const least = Math.ceil((readable * HEIGHT) / ratio);
        const high = Math.min(height, (width * HEIGHT) / WIDTH,
          Math.max(least, Math.min(over, height - ANSWERS_PX)));
        area = { left: 0, top: 0, width, height: high };
        putAt(touch, 0, 0, width, height);
      } else if (beside > below) {
        area = { left: LEFT_PX, top: 0, width: width - LEFT_PX - RIGHT_PX, height };
        putAt(touch, 0, 0, width, height);
      } else {
        // The picture at the top, the controls in all the room below it.
        const top = Math.min(height - BAND_PX, Math.ceil(below * HEIGHT / ratio));
        area = { left: 0, top: 0, width, height: top };
        putAt(touch, 0, top, width, height - top);
      }
      touch.classList.toggle('beside', !low && beside > below);
      touch.classList.toggle('low', low);
    }
    putAt(stage, area.left, area.top, area.width, area.height);
    const scale = scaleFor(area.width, area.height, ratio, full);
    const across = Math.floor(WIDTH * scale);
    const down = Math.floor(HEIGHT * scale);
    canvas.style.width = (across / ratio) + 'px';
    canvas.style.height = (down / ratio) + 'px';
    canvas.style.left = (Math.max(0, Math.floor((area.width * ratio - across) / 2)) / ratio) + 'px';
    canvas.style.top = (Math.max(0, Math.floor((area.height * ratio - down) / 2)) / ratio) + 'px';
    foldBar();
  }

  // The bar's buttons fold into a menu where they do not fit on one line.
  function openMenu(open) {
    bar.classList.toggle('open', open);
    menuButton.setAttribute('aria-expanded', String(open));
  }
  function foldBar() {
    bar.classList.remove('folded');
    openMenu(false);
    bar.classList.toggle('folded', items.offsetWidth > bar.clientWidth - 8);
  }
  menuButton.addEventListener('click', () => openMenu(!bar.classList.contains('open')));
  items.addEventListener('click', (event) => {
    if (event.target !== items) openMenu(false);
  });
  // A touch or click elsewhere closes the open menu.
  document.addEventListener('pointerdown', (event) => {
    if (!bar.contains(event.target)) openMenu(false);
  }, true);
  // A button shown or hidden later (Earlier scores, Submit this game) may change what fits.
  new MutationObserver(foldBar).observe(items,
    { attributes: true, attributeFilter: ['hidden'], subtree: true, childList: true });

  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  const fullButton = document.getElementById('full');
  if (!game.requestFullscreen) fullButton.hidden = true;  // phones that have none
  fullButton.addEventListener('click', () => {
    if (game.requestFullscreen) game.requestFullscreen().then(fit, () => {});
    canvas.focus();
  });
  fit();

  // ---- the game's turns ---------------------------------------------------------------------

  let wakeUp = null;
  let timer = 0;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => wake();
  function sleep(milliseconds, resume) {
    wakeUp = resume;
    if (milliseconds === 0) {
      channel.port2.postMessage(0);  // no timer: the browser would stretch a string of them
    } else if (milliseconds > 0) {
      // Whole milliseconds, rounded up: a timer drops the fraction, and a wake before the
      // deadline would only find the wait unfinished and sleep again.
      timer = setTimeout(wake, Math.ceil(milliseconds));
    }
  }
  function wake() {
    if (wakeUp === null) return;
    clearTimeout(timer);
    const resume = wakeUp;
    wakeUp = null;
    resume();
  }
  const wakeSoon = () => queueMicrotask(wake);

  // ---- keys and the pause ---------------------------------------------------------------------

  // Keys the browser keeps for itself: reloading, closing, its tools, full screen, its zoom.
  function browserKeeps(event) {
    if (event.metaKey) return true;
    if (event.key === 'F5' || event.key === 'F11' || event.key === 'F12') return true;
    if (event.ctrlKey && event.shiftKey) return true;
    if (event.ctrlKey && !event.altKey && ['+', '=', '-', '_', '0'].includes(event.key)) return true;
    return event.ctrlKey && !event.altKey && 'rwtlnq'.includes(event.key.toLowerCase());
  }

  function startSoundSafely() {
    try {
      startSound();
    } catch (error) {
      console.warn('no sound:', error);  // the game plays on without it
    }
  }

  // A key for the game, as the keyboard gives it: the touch controls send theirs this way too.
  function sendKey(key, code, modifiers = 0) {
    if (!Module.calledRun) return;
    if (Module.ccall('dunvik_key', 'number', ['string', 'string', 'number'], [key, code, modifiers])) {
      wakeSoon();
    }
  }

  const promptShown = () => Module.calledRun && Module._dunvik_prompt() !== 0;

  function togglePause() {
    if (!Module.calledRun) return;
    Module._dunvik_toggle_pause();
    wakeSoon();
  }

  function pauseGame() {
    if (!Module.calledRun) return;
    Module._dunvik_pause();
    wakeSoon();
  }

  document.addEventListener('keydown', (event) => {
    startSoundSafely();
    touchControls.keyTyped();
    if (!Module.calledRun || event.target instanceof HTMLInputElement) return;
    // A message on the page takes the keys (Enter, Tab, Space on its buttons) until it closes.
    if (!panel.hidden && panel.modal) {
      if (event.key === 'Escape' && panel.dismissible) closePanel();
      return;
    }
    if (!panel.hidden && !event.target.closest('#panel')) closePanel();
    // In full screen Esc is the way out, as the button says; the game does not see it.
    if (event.key === 'Escape' && document.fullscreenElement) {
      event.preventDefault();
      document.exitFullscreen().catch(() => {});
      return;
    }
    if (event.key === 'Pause' || (event.ctrlKey && !event.altKey && event.key.toLowerCase() === 's')) {
      event.preventDefault();
      togglePause();
      return;
    }
    if (browserKeeps(event)) return;
    // A control of the page that has the focus takes its own keys (Enter, Space, Tab); in the
    // pause and at the prompts Tab moves to the controls. In play Tab and Space are the game's.
    const onControl = event.target !== canvas && event.target instanceof Element &&
      event.target.closest('#bar, #panel, #touch') !== null;
    if (onControl && (event.key === 'Enter' || event.key === ' ' || event.key === 'Tab' ||
        event.key === 'Escape')) {
      if (event.key === 'Escape') {
        openMenu(false);
        canvas.focus();
        event.preventDefault();
      }
      return;
    }
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && (pausedNow || promptShown())) {
      return;
    }
    event.preventDefault();
    sendKey(event.key, event.code,
      (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0));
  });

  // Away from the game, it pauses: another tab, or another window taking the keys.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) pauseGame();
  });
  window.addEventListener('blur', pauseGame);
  document.getElementById('pause').addEventListener('click', () => {
    togglePause();
    canvas.focus();
  });

  // ---- touch controls -------------------------------------------------------------------------

  // Shown where the device has touch, hidden once a key is typed and back with the next touch.
  // Each sends the codes of its key, so the game (and a demo of it) cannot tell them apart.
  const touchControls = (() => {
    const answers = document.getElementById('answers');
    const pad = document.getElementById('pad');
    const actions = document.getElementById('actions');
    // The keys each prompt takes: [label, key, code].
    const prompts = {
      1: [['Y', 'y', 'KeyY'], ['N', 'n', 'KeyN']],
      2: [['1', '1', 'Digit1'], ['2', '2', 'Digit2'], ['3', '3', 'Digit3'], ['X', 'x', 'KeyX']],
      3: [['Enter', 'Enter', 'Enter'], ['X', 'x', 'KeyX']],
    };
    // A swipe this long on the picture steers.
    const SWIPE_PX = 24;
    let shown = -1;  // the prompt whose keys are out (0: play)
    let checking = 0;

    function show(on) {
      if (touch.hidden === !on) return;
      touch.hidden = !on;
      if (Module.calledRun) {
        Module._dunvik_touch(on ? 1 : 0);
        wakeSoon();
      }
      shown = -1;
      if (on) check();
      fit();
    }

    // What the game waits for, read off its screen now and then while the controls are out.
    function check() {
      checking = 0;
      if (touch.hidden || !Module.calledRun) return;
      const prompt = Module._dunvik_prompt();
      if (prompt === shown) return;
      shown = prompt;
      answers.replaceChildren(...(prompts[prompt] || []).map(([label, key, code]) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = label;
        button.dataset.key = key;
        button.dataset.code = code;
        return button;
      }));
      answers.hidden = !prompts[prompt];
      pad.hidden = actions.hidden = Boolean(prompts[prompt]);
    }

    // A press acts at once, on the finger's touch, not at its lifting.
    touch.addEventListener('pointerdown', (event) => {
      const button = event.target.closest('button');
      if (!button) return;
      event.preventDefault();
      startSoundSafely();
      if (button.dataset.action === 'pause') {
        togglePause();
      } else {
        sendKey(button.dataset.key, button.dataset.code);
      }
    });
    touch.addEventListener('contextmenu', (event) => event.preventDefault());

    const arrows = [['ArrowRight', 1, 0], ['ArrowLeft', -1, 0], ['ArrowDown', 0, 1], ['ArrowUp', 0, -1]];
    let swipe = null;
    stage.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse') return;
      swipe = { id: event.pointerId, x: event.clientX, y: event.clientY, sent: '' };
    });
    // Steers as soon as the finger has gone far enough; a turn within the same swipe steers again.
    stage.addEventListener('pointermove', (event) => {
      if (swipe === null || event.pointerId !== swipe.id) return;
      const dx = event.clientX - swipe.x;
      const dy = event.clientY - swipe.y;
      if (Math.max(Math.abs(dx), Math.abs(dy)) < SWIPE_PX) return;
      const horizontal = Math.abs(dx) >= Math.abs(dy);
      const [key] = arrows.find(([, x, y]) =>
        horizontal ? x === Math.sign(dx) : y === Math.sign(dy));
      swipe.x = event.clientX;
      swipe.y = event.clientY;
      if (key === swipe.sent) return;
      swipe.sent = key;
      startSoundSafely();
      sendKey(key, key);
    });
    const end = (event) => {
      if (swipe !== null && event.pointerId === swipe.id) swipe = null;
    };
    // A tap on the picture (a touch that steered nowhere) ends a pause, as a key does.
    stage.addEventListener('pointerup', (event) => {
      if (swipe !== null && event.pointerId === swipe.id && swipe.sent === '' && pausedNow) {
        togglePause();
      }
      end(event);
    });
    stage.addEventListener('pointercancel', end);

    document.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'touch') show(true);
    }, true);
    // A touch lets the page start its sound only as the finger lifts.
    document.addEventListener('pointerup', (event) => {
      if (event.pointerType !== 'mouse') startSoundSafely();
    }, true);
    const hasTouch = navigator.maxTouchPoints > 0 || matchMedia('(any-pointer: coarse)').matches;
    return {
      start: () => show(hasTouch),
      keyTyped: () => show(false),
      // The screen changed: the prompt may have.
      screenChanged() {
        if (!touch.hidden && checking === 0) checking = setTimeout(check, 100);
      },
    };
  })();

  // ---- sound --------------------------------------------------------------------------------

  let audio = null;
  let master = null;
  let wave = null;
  let offset = 0;  // audio time = game time + offset, in seconds
  let run = null;  // the oscillator of the tones that follow each other without a gap
  let muted = params.get('mute') === '1' || store.get('localStorage', MUTE_KEY) === '1';
  let pausedNow = false;
  let level = 6554 / 32768;  // until the game gives the level of its --volume
  let quietTimer = 0;
  // Until sound starts, the tones still to come, to be placed when it does; the game queues no
  // more than this many ahead.
  const PENDING_TONES = 1024;
  const pending = [];

  function showMute() {
    soundButton.textContent = muted ? 'Sound: off' : 'Sound: on';
    if (master) master.gain.value = muted ? 0 : 1;
  }
  soundButton.addEventListener('click', () => {
    muted = !muted;
    store.set('localStorage', MUTE_KEY, muted ? '1' : '0');
    startSound();
    showMute();
    canvas.focus();
  });
  showMute();

  // A square wave of odd harmonics; the browser leaves out those above half its sample rate.
  function squareWave() {
    const count = Math.floor(audio.sampleRate / 2 / LOWEST_HZ) + 1;
    const real = new Float32Array(count);
    const imag = new Float32Array(count);
    for (let k = 1; k < count; k += 2) imag[k] = 4 / (Math.PI * k);
    return audio.createPeriodicWave(real, imag, { disableNormalization: true });
  }

  // Sound may start only after a gesture; tones still to come are then placed. With the sound
  // off it does not start at all, so that no audio clock runs for nothing.
  function startSound() {
    if (audio !== null || muted || typeof AudioContext === 'undefined') return;
    audio = new AudioContext();
    master = audio.createGain();
    master.connect(audio.destination);
    wave = squareWave();
    showMute();
    quietAfter(0);
    if (!Module.calledRun) return;
    const now = Module._dunvik_now_ms();
    offset = audio.currentTime + LEAD_SECONDS - now / 1000;
    for (const t of pending.splice(0)) if (t.endMs > now) place(t, now);
  }

  function place(t, nowMs) {
    const joined = run !== null && t.startMs === run.endMs;
    if (!joined && (run === null || audio.currentTime > run.endMs / 1000 + offset)) {
      // Between runs the two clocks are brought together again, should they have drifted.
      const wanted = audio.currentTime + LEAD_SECONDS - nowMs / 1000;
      if (Math.abs(wanted - offset) > 0.02) offset = wanted;
    }
    const start = Math.max(t.startMs / 1000 + offset, audio.currentTime);
    const end = t.endMs / 1000 + offset;
    if (end <= start) return;
    if (joined) {
      run.osc.frequency.setValueAtTime(t.hz, start);
      run.gain.gain.cancelScheduledValues(start);
    } else {
      const osc = audio.createOscillator();
      osc.setPeriodicWave(wave);
      osc.frequency.setValueAtTime(t.hz, start);
      const gain = audio.createGain();
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(level, start + RAMP_SECONDS);
      osc.connect(gain).connect(master);
      osc.start(start);
      run = { osc, gain, endMs: 0 };
    }
    run.gain.gain.setValueAtTime(level, end);
    run.gain.gain.linearRampToValueAtTime(0, end + RAMP_SECONDS);
    run.osc.stop(end + RAMP_SECONDS);
    run.endMs = t.endMs;
    quietAfter(end);
  }

  // A running audio clock costs CPU even in silence: it stops a while after the last tone and
  // starts again with the next one (whose run then sets the clocks together anew).
  function quietAfter(end) {
    clearTimeout(quietTimer);
    quietTimer = setTimeout(() => {
      if (audio.currentTime < end + RAMP_SECONDS) {
        quietAfter(end);
      } else if (!pausedNow) {
        audio.suspend();
      }
    }, (end - audio.currentTime) * 1000 + 500);
  }

  function tone(startMs, endMs, hz, nowMs) {
    const t = { startMs, endMs, hz };
    if (toneLog.length < LOGGED_TONES) toneLog.push(t);
    if (audio === null) {
      while (pending.length > 0 && (pending[0].endMs <= nowMs || pending.length >= PENDING_TONES)) {
        pending.shift();
      }
      pending.push(t);
      return;
    }
    if (pausedNow) return;
    // The game runs on whatever the browser's audio does not like: the tone is only not heard.
    try {
      if (audio.state === 'suspended') audio.resume();
      place(t, nowMs);
    } catch (error) {
      console.warn('a tone could not be placed:', error);
    }
  }

  // ---- messages on the page ------------------------------------------------------------------

  const panel = document.getElementById('panel');
  const panelText = document.getElementById('panel-text');
  const panelActions = document.getElementById('panel-actions');

  // A message over the picture with what the player may do next: actions are [label, then]
  // (then: a function, or null to only close it). A question (modal) takes the keys until it is
  // answered, Esc closing one that offers to; a note goes with the next key, which is the game's.
  function say(text, actions = [['OK', null]], modal = false, focus = 0) {
    panelText.textContent = text;
    panelActions.replaceChildren(...actions.map(([label, then]) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.addEventListener('click', () => {
        closePanel();
        if (then) then();
      });
      return button;
    }));
    panel.dismissible = actions.some(([, then]) => then === null);
    panel.modal = modal;
    panel.hidden = false;
    if (modal && panelActions.children[focus]) panelActions.children[focus].focus();
  }
  function closePanel() {
    panel.hidden = true;
    canvas.focus();
  }

  // The address without the settings of a replay: a fresh game with the player's other settings.
  function addressWith(extra = {}, drop = []) {
    const query = new URLSearchParams(params);
    for (const name of ['replay', 'fast', 'dropped', 'live', 'ranked', ...drop]) query.delete(name);
    for (const [name, value] of Object.entries(extra)) query.set(name, value);
    const text = query.toString();
    return location.pathname + (text ? '?' + text : '');
  }
  const playAfresh = () => location.assign(addressWith());

  // A message the next start of the page shows (after a reload the page asked for itself).
  const NOTE_KEY = 'dunvik.note';
  function noteForNextStart(text, withUndo) {
    store.set('sessionStorage', NOTE_KEY, JSON.stringify({ text, withUndo }));
  }
  function showNoteFromLastStart() {
    const kept = store.get('sessionStorage', NOTE_KEY);
    if (kept === null) return;
    store.remove('sessionStorage', NOTE_KEY);
    const { text, withUndo } = JSON.parse(kept);
    say(text, withUndo && earlierScores() !== null
      ? [['OK', null], ['Put back the earlier ones', putBackEarlierScores]] : [['OK', null]]);
  }

  // What the page says when the browser will not keep something.
  function refusal(error, what, area) {
    if (error instanceof DOMException && error.name === 'QuotaExceededError') {
      return `${what} is more than this browser's ${area} storage keeps for a page.`;
    }
    return `This browser keeps no site data for this page, so it cannot take ${what}.`;
  }

  // ---- stored scores ------------------------------------------------------------------------

  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  function fromHex(hex) {
    const bytes = new Uint8Array(hex.length >> 1);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
    return bytes;
  }
  const storedScores = () => fromHex(store.get('localStorage', SCORES_KEY) || '');
  // The scores the last Load scores replaced, kept so that the player can go back to them.
  const EARLIER_KEY = 'dunvik.hiscore.earlier';
  const earlierScores = () => store.get('localStorage', EARLIER_KEY);
  const earlierButton = document.getElementById('earlier-scores');
  const showEarlierButton = () => {
    earlierButton.hidden = earlierScores() === null;
  };

  function download(name, data) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  // The three best scores of a file image, as the game reads them: { scores } or, when the file
  // is not one the game writes, { reason }.
  function readScores(bytes, fileSize, strict) {
    // Called straight, not through ccall, which hands back a promise while the game waits.
    const stack = stackSave();
    const copy = stackAlloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, copy);
    const answer = UTF8ToString(Module._dunvik_score_file(copy, bytes.length, fileSize,
      strict ? 1 : 0));
    stackRestore(stack);
    return answer.startsWith('+') ? { scores: answer.slice(1).split(' ') }
      : { reason: answer.slice(1) };
  }
  const listScores = (scores) => `${scores[0]}, ${scores[1]} and ${scores[2]} for skills 1, 2 and 3`;

  // Takes a file image as the best scores, keeping those it replaces, and starts afresh with it
  // (the game reads its best scores at its start).
  function takeScores(bytes, note) {
    const before = store.get('localStorage', SCORES_KEY) || '';
    const kept = store.set('localStorage', EARLIER_KEY, before);
    const taken = kept === true ? store.set('localStorage', SCORES_KEY, toHex(bytes)) : kept;
    if (taken !== true) {
      say(refusal(taken, 'the best scores', 'local'));
      return;
    }
    noteForNextStart(note, true);
    location.reload();
  }

  function putBackEarlierScores() {
    const earlier = earlierScores();
    if (earlier === null) return;
    const bytes = fromHex(earlier);
    takeScores(bytes, `The earlier best scores are back: ${listScores(readScores(bytes, bytes.length,
      false).scores)}.`);
  }
  earlierButton.addEventListener('click', () => {
    const bytes = fromHex(earlierScores() || '');
    say(`Put back the best scores from before the last Load scores (${listScores(readScores(bytes,
      bytes.length, false).scores)})? The scores now are kept in their place.`,
    [['Put them back', putBackEarlierScores], ['Cancel', null]], true);
  });

  document.getElementById('save-scores').addEventListener('click', () => {
    const bytes = storedScores();
    if (bytes.length === 0) {
      say('There are no best scores to save yet: the first game that scores keeps one.');
    } else {
      download('HISCORE.dvk', bytes);
    }
  });

  document.getElementById('load-scores').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    if (!Module.calledRun) {
      say('The game has not started yet, so it cannot take best scores.');
      return;
    }
    // Only the first 128 bytes are the game's; the file's length says whether it is one.
    const bytes = new Uint8Array(await file.slice(0, 128).arrayBuffer());
    const loaded = readScores(bytes, file.size, true);
    if (loaded.reason) {
      say(`${file.name} is not a score file of this game: ${loaded.reason}. The best scores ` +
        'stay as they were.');
      return;
    }
    const now = storedScores();
    const current = readScores(now, now.length, false).scores;
    const lowered = [0, 1, 2].filter((i) => Number(loaded.scores[i]) < Number(current[i]))
      .map((i) => `skill ${i + 1} from ${current[i]} to ${loaded.scores[i]}`);
    const note = `The best scores of ${file.name}: ${listScores(loaded.scores)}.`;
    if (lowered.length === 0) {
      takeScores(bytes, note);
    } else {
      say(`${file.name} would lower the best score of ${lowered.join(', and of ')}. Take its ` +
        'scores? The ones they replace are kept, to put back.',
      [['Take them', () => takeScores(bytes, note)], ['Keep mine', null]], true, 1);
    }
  });

  // ---- demos --------------------------------------------------------------------------------

  const DROPPED_NAME_KEY = 'dunvik.dropped.name';
  let replayed = null;  // { name, text } of the demo being replayed

  document.getElementById('save-demo').addEventListener('click', () => {
    if (liveId !== null) {
      download(`run-${liveId}.demo`, watching.text);  // the watched run's lines so far
    } else if (replayed !== null) {
      download(replayed.name, replayed.text);
    } else if (Module.calledRun) {
      download('dunvik.demo', UTF8ToString(Module._dunvik_recording()));
    }
  });
  // The page starts again with the demo: the game reads it at its start.
  function watchText(name, text) {
    const refused = [store.set('sessionStorage', DROPPED_KEY, text),
      store.set('sessionStorage', DROPPED_NAME_KEY, name)].find((r) => r !== true);
    if (refused === undefined) {
      location.assign(addressWith({ dropped: '1' }));
    } else {
      store.remove('sessionStorage', DROPPED_KEY);
      say(refusal(refused, `${name} (${(text.length / 1e6).toFixed(1)} MB)`, 'session') +
        ' The terminal game plays it: dunvik --replay FILE.');
    }
  }
  const watch = async (file) => watchText(file.name, await file.text());
  document.getElementById('watch-demo').addEventListener('click', () =>
    document.getElementById('load-demo').click());
  document.getElementById('choose-scores').addEventListener('click', () =>
    document.getElementById('load-scores').click());
  document.getElementById('load-demo').addEventListener('change', (event) => {
    if (event.target.files[0]) watch(event.target.files[0]);
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    if (event.dataTransfer.files[0]) watch(event.dataTransfer.files[0]);
  });

  // ---- record runs and today's board ---------------------------------------------------------

  // The run that made each skill's best score, kept as the terminal game keeps HISCORE-N.demo.
  const RECORD_KEY = (skill) => `dunvik.record.${skill}`;
  const SKILL_NAMES = ['Beginner', 'Intermediate', 'Advanced'];
  function storeRecordRun(skill, text) {
    const refused = store.set('localStorage', RECORD_KEY(skill), text);
    if (refused !== true) {
      say(refusal(refused, `the run that made the new best score of ${SKILL_NAMES[skill - 1]}`,
        'local') +
        ' Save demo downloads it now.');
    }
  }
  document.getElementById('records').addEventListener('click', () => {
    const actions = [];
    for (let skill = 1; skill <= 3; ++skill) {
      const text = store.get('localStorage', RECORD_KEY(skill));
      if (text === null) continue;
      const name = `HISCORE-${skill}.demo`;
      actions.push([`Watch ${SKILL_NAMES[skill - 1]}`, () => watchText(name, text)],
        [`Download ${SKILL_NAMES[skill - 1]}`, () => download(name, text)]);
    }
    if (actions.length === 0) {
      say('No record run yet: when a game beats the best score of its skill, the run that made ' +
        'it is kept here, to watch and to download.');
    } else {
      say('The runs that made the best scores. Safari deletes what a site keeps after 7 days ' +
        'without a visit: download the ones you want to keep.', [...actions, ['Close', null]]);
    }
  });
  // The same board for every player on the same UTC day.
  document.getElementById('daily').addEventListener('click', () => {
    location.assign(addressWith({ daily: '1' }));
  });

  // ---- start-up -----------------------------------------------------------------------------

  // The game's own messages about a demo name the page's copy of it: name the player's file.
  function inPlayersWords(text) {
    if (replayed === null || !text.startsWith(DEMO_PATH + ':')) return text;
    const [, line, what] = /^:(\d+): ([^]*)$/.exec(text.slice(DEMO_PATH.length)) || [];
    return line === undefined ? `${replayed.name}: ${text.slice(DEMO_PATH.length + 1)}`
      : `${replayed.name} cannot be watched: line ${line}: ${what}.`;
  }

  // Something stopped the game: said on the page, with a fresh game offered.
  function fail(text) {
    hook.error = inPlayersWords(text);
    say(hook.error, [['Play', playAfresh]], true);
  }

  const settingNotes = [];
  const args = [];
  // A ranked run of this tab: its token is read once, so that a reload plays a plain game.
  const RANKED_KEY = 'dunvik.ranked';
  if (params.has('ranked') && liveId === null) {
    try {
      const kept = JSON.parse(store.get('sessionStorage', RANKED_KEY) || 'null');
      if (kept && String(kept.run) === params.get('ranked') && kept.token) ranked = kept;
    } catch {
      // nothing usable was kept: a plain game
    }
  }
  if (ranked !== null) {
    store.remove('sessionStorage', RANKED_KEY);
    // The seed of today's live board stays out of the address, where a shared link would let
    // others practise the board before they play it; a reload plays the practice board.
    history.replaceState(null, '', ranked.daily ? addressWith({ daily: '1' }, ['seed'])
      : addressWith({ seed: ranked.seed }));
    args.push('--seed', String(ranked.seed));
  } else if (liveId !== null) {
    args.push('--watch', liveId);
  } else {
    if (params.has('seed')) args.push('--seed', params.get('seed'));
    if (params.has('speed')) args.push('--speed', params.get('speed'));
  }
  if (params.has('volume')) args.push('--volume', params.get('volume'));
  if (params.get('daily') === '1' && !params.has('replay') && !params.has('dropped') &&
      ranked === null && liveId === null) {
    args.push('--daily');
  }
  const replayUrl = params.get('replay');
  let dropped = null;
  if (params.get('dropped') === '1') {
    dropped = store.get('sessionStorage', DROPPED_KEY);
    if (dropped !== null) {
      replayed = { name: store.get('sessionStorage', DROPPED_NAME_KEY) || 'dunvik.demo', text: dropped };
    }
    // Once read, the demo is the page's: a reload plays a fresh game, not the demo again.
    store.remove('sessionStorage', DROPPED_KEY);
    store.remove('sessionStorage', DROPPED_NAME_KEY);
    history.replaceState(null, '', addressWith());
  }
  if (liveId === null && (replayUrl !== null || dropped !== null)) {
    args.push('--replay', DEMO_PATH);
    if (params.get('fast') === '1') args.push('--headless');
  }

  // A demo from an address in the page's own address: only from the page's own site, so that a
  // shared link cannot make a visitor's browser ask anything of other sites or of the local
  // network; the policy forbids the rest, redirects included.
  const MAX_DEMO_BYTES = 4 * 1024 * 1024;
  function demoAddress(url) {
    let address;
    try {
      address = new URL(url, location.href);
    } catch {
      throw new Error(`"${url}" is not an address of a demo.`);
    }
    if (address.origin !== location.origin) {
      throw new Error(`The page plays demos from its own site (${location.origin}) only, ` +
        `not from ${address.href}.`);
    }
    return address.href;
  }

  // The text of a demo fetched, read no further than a demo's largest size.
  async function cappedText(response, address) {
    const reader = response.body.getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > MAX_DEMO_BYTES) {
        reader.cancel().catch(() => {});
        throw new Error(`The demo at ${address} is larger than ${MAX_DEMO_BYTES >> 20} MB, ` +
          'more than the page takes.');
      }
      parts.push(value);
    }
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return new TextDecoder().decode(bytes);
  }

  // The demo at the address, or why it cannot be had, naming the address.
  function fetchDemo(url) {
    let address;
    try {
      address = demoAddress(url);
    } catch (error) {
      return Promise.reject(error);
    }
    return fetch(address, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok) {
        throw new Error(`The demo at ${address} cannot be read: the server answered ` +
          `${response.status} ${response.statusText}`.trim() + '.');
      }
      return cappedText(response, address);
    }, () => {
      throw new Error(`The demo at ${address} cannot be fetched: the server did not answer, or ` +
        'does not let this page read it.');
    }).then((text) => {
      replayed = { name: decodeURIComponent(address.split(/[?#]/)[0].split('/').pop()) ||
        'dunvik.demo', text };
      return text;
    });
  }

  // ---- submitting a game to a score server ---------------------------------------------------

  // Served by dunvik-scores (under /play/), which says so at /api/server, the page offers every
  // game that reaches game over to the server's tables; the server replays the run to rank it.
  const SCORE_NAME_KEY = 'dunvik.scoreName';
  const submitButton = document.createElement('button');
  submitButton.type = 'button';
  submitButton.id = 'submit-game';
  submitButton.textContent = 'Submit this game';
  submitButton.title = "Rank the game on this server's tables (it replays the game to check it)";
  submitButton.hidden = true;
  document.getElementById('items').prepend(submitButton);
  let scoreServer = false;
  // Whether a score server serves the page: remembered, so that a page started offline from
  // its cache still knows to keep its games for it.
  const servedByScoreServer = () => store.get('localStorage', 'dunvik.scoreServer') === '1';
  function findScoreServer() {
    return fetch('/api/server').then((r) => (r.ok ? r.json() : null))
      .then((answer) => {
        scoreServer = answer !== null && answer.server === 'dunvik-scores';
        store.set('localStorage', 'dunvik.scoreServer', scoreServer ? '1' : '0');
        // On today's board the ranked run offered is today's.
        const onDaily = params.get('daily') === '1';
        rankedButton.hidden = !scoreServer || ranked !== null || onDaily;
        dailyRankedButton.hidden = !scoreServer || ranked !== null || !onDaily;
      }, () => { scoreServer = false; });
  }
  // dunvik-scores serves the page under /play/; anywhere else there is no server to ask (and a
  // plain web host would log a 404 for every visit).
  const atScoreServer = location.pathname.startsWith('/play/');
  if (atScoreServer && replayUrl === null && dropped === null && liveId === null) {
    findScoreServer().then(() => showKeptGames());
  }

  // The name the tables show, asked once and remembered.
  function scoreName() {
    const kept = store.get('localStorage', SCORE_NAME_KEY);
    if (kept) return kept;
    let name = '';
    for (;;) {
      name = window.prompt('Your name on the tables (1 to 16 letters, digits, spaces or signs):',
        name);
      if (name === null) return null;
      if (/^[\x20-\x7e]{1,16}$/.test(name)) break;
    }
    store.set('localStorage', SCORE_NAME_KEY, name);
    return name;
  }

  async function submitGame() {
    const name = scoreName();
    canvas.focus();
    if (name === null) return;
    submitButton.disabled = true;
    try {
      const response = await fetch('/api/games?name=' + encodeURIComponent(name), {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: UTF8ToString(Module._dunvik_recording()),
      });
      const answer = await response.json();
      if (!response.ok) {
        submitButton.disabled = false;
        say(`The server did not rank the game: ${answer.error}.`);
        return;
      }
      submitButton.hidden = true;
      const game = answer.games[answer.games.length - 1];
      const skills = ['', 'Beginner', 'Intermediate', 'Advanced'];
      // A game at another speed ranks on that speed's own tables.
      const pace = game.speed && game.speed !== 100 ? ` at ${game.speed} %` : '';
      say(`Ranked ${game.rank} of the ${skills[game.skill]} tables${pace} with ${game.score} points` +
        (game.dailyRank ? `, and ${game.dailyRank} on today's board.` : '.'),
      [['OK', null], ['See the tables', () => window.open('/', '_blank')]]);
    } catch (error) {
      submitButton.disabled = false;
      if (!navigator.onLine) {
        submitButton.hidden = true;
        keepGame(UTF8ToString(Module._dunvik_recording()));
      } else {
        say('The score server did not answer; try again in a while.');
      }
    }
  }
  submitButton.addEventListener('click', submitGame);

  function offerSubmit() {
    // A ranked run's games reach the server with its lines.
    if (ranked !== null) return;
    if (!scoreServer) {
      // Offline on a page a score server served: the game is kept for it.
      if (replayed === null && servedByScoreServer() && !navigator.onLine) {
        keepGame(UTF8ToString(Module._dunvik_recording()));
      }
      return;
    }
    submitButton.hidden = false;
    submitButton.disabled = false;
  }


  // ---- live runs: watched, and played ranked --------------------------------------------------

  // A mark over the picture while a run is live: the one watched, or the player's own.
  const liveMark = document.createElement('div');
  liveMark.id = 'live-mark';
  liveMark.hidden = true;
  liveMark.setAttribute('role', 'status');
  game.append(liveMark);
  function markLive(text) {
    liveMark.textContent = text;
    liveMark.hidden = text === '';
  }
  hook.liveMark = () => (liveMark.hidden ? '' : liveMark.textContent);

  // Watching (?live=ID, where /watch/ID leads): the run's lines from the server's event stream,
  // handed to the game as they come; the game replays them at once up to the present, then at
  // the game's pace. Q or Leave goes.
  const leaveButton = document.createElement('button');
  leaveButton.type = 'button';
  leaveButton.id = 'leave-run';
  leaveButton.textContent = 'Leave';
  leaveButton.title = 'Stop watching the run (Q does the same)';
  leaveButton.hidden = liveId === null;
  leaveButton.addEventListener('click', () => location.assign(addressWith()));
  document.getElementById('items').prepend(leaveButton);
  // The game copies each call's text onto its stack: pieces this long at most.
  const LIVE_PIECE = 4096;
  const watching = { name: '', text: '', lines: 0, skip: 0, started: false, end: null, closed: false,
    pending: [], said: false, source: null, cutAt: 0, lost: '', first: false };
  // A stream cut before the run's end is asked for again this often, for as long as the server
  // would keep a silent run going.
  const STREAM_RETRY_MS = 1000;
  const STREAM_LOST_MS = 35_000;
  hook.watchedLines = () => watching.lines;
  hook.watchedText = () => watching.text;
  // The furthest poll the watched run's stream has told of, whether the replay is still catching
  // up with it, and when (ms since the page began to load) the stream was first asked for.
  hook.watchedReached = () => (Module.calledRun ? Module._dunvik_live_reached() : 0);
  hook.watchCatchingUp = () => Module.calledRun && Module._dunvik_live_behind() === 1;
  hook.watchOpenedMs = null;
  hook.gameNowMs = () => (Module.calledRun ? Module._dunvik_now_ms() : 0);
  // `text` may be null (the stream has ended) or PAST (the lines so far are the run's past).
  const PAST = {};
  function feedLive(text) {
    if (!Module.calledRun) {
      watching.pending.push(text);
      return;
    }
    for (const piece of watching.pending.splice(0).concat([text])) {
      if (piece === null) {
        Module._dunvik_live_closed();
        continue;
      }
      if (piece === PAST) {
        Module._dunvik_live_past();
        continue;
      }
      for (let at = 0; at < piece.length; at += LIVE_PIECE) {
        if (Module.ccall('dunvik_live_lines', 'number', ['string'],
          [piece.slice(at, at + LIVE_PIECE)]) !== 0) {
          return;  // the game stops with why
        }
      }
    }
    wakeSoon();
  }
  function closeLive() {
    watching.closed = true;
    if (watching.source !== null) watching.source.close();
    watching.pending.push(null);
    feedLive('');
  }
  function watchLive(id) {
    hook.watchOpenedMs ??= performance.now();
    const address = `/api/runs/${id}/stream`;
    const source = new EventSource(address);
    watching.source = source;
    source.addEventListener('start', (event) => {
      watching.cutAt = 0;
      watching.name = JSON.parse(event.data).name;
      markLive(`WATCHING ${watching.name}`);
      // Every stream starts again from the run's first line: those already here are left out.
      watching.skip = watching.lines;
      watching.started = true;
      watching.first = true;
    });
    source.addEventListener('lines', (event) => {
      const lines = event.data.split('\n');
      const skipped = Math.min(watching.skip, lines.length);
      watching.skip -= skipped;
      watching.lines += lines.length - skipped;
      if (skipped < lines.length) {
        const text = lines.slice(skipped).join('\n') + '\n';
        watching.text += text;
        feedLive(text);
      }
      // A stream's first lines are the run so far, all at once: the watcher goes straight to
      // their end, the present, and follows on from there.
      if (watching.first) feedLive(PAST);
      watching.first = false;
    });
    source.addEventListener('end', (event) => {
      watching.end = JSON.parse(event.data);
      closeLive();
      if (hook.finished) watchEnded();
    });
    source.addEventListener('error', () => {
      if (watching.closed || source !== watching.source) return;
      if (watching.started) {
        // Cut (the server went, a proxy let go, or it refused for now): the watch holds where it
        // stands and asks again, the board staying as it was.
        source.close();
        if (watching.cutAt === 0) watching.cutAt = Date.now();
        if (Date.now() - watching.cutAt > STREAM_LOST_MS) {
          watching.lost = 'the server did not answer';
          closeLive();
          if (hook.finished) watchEnded();
          return;
        }
        markLive(`WATCHING ${watching.name} (reconnecting)`);
        setTimeout(() => {
          if (!watching.closed) watchLive(id);
        }, STREAM_RETRY_MS);
        return;
      }
      if (source.readyState !== EventSource.CLOSED) return;
      // Refused: the server's answer says why.
      fetch(address).then((r) => r.json()).then((answer) => answer.error, () => '')
        .then((why) => fail(`The run ${id} cannot be watched` +
          (why ? `: ${why}.` : ': the server did not answer.')));
    });
  }
  function watchEnded() {
    if (watching.said) return;
    const left = Module.calledRun && Module._dunvik_live_left() === 1;
    // The end of the run's lines comes a moment before the stream says how it ended.
    if (!left && watching.end === null && !watching.closed) return;
    watching.said = true;
    markLive('');
    const who = watching.name || 'the player';
    let text = `You left ${who}'s run.`;
    if (!left && watching.lost !== '') {
      text = `The stream of ${who}'s run was lost: ${watching.lost}.`;
    } else if (!left) {
      const end = watching.end || {};
      text = end.ranking ? `${who}'s run has ended; it ranks on Played live.`
        : `${who}'s run has ended` + (end.reason ? `, unranked: ${end.reason}.` : '.');
    }
    say(text, [['Play', playAfresh], ['See the tables', () => location.assign('/')]], true);
  }

  // Play ranked: a run the server follows as it is played, at the server's seed and the usual
  // speed; the page starts afresh with the seed, keeping the run's token for this tab alone.
  // Beside today's board, a run of today's live board: its seed is the server's, the same for
  // every player, and a name plays it once a UTC day.
  function rankedRunButton(id, label, title, place) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = id;
    button.textContent = label;
    button.title = title;
    button.hidden = true;
    place(button);
    return button;
  }
  const rankedButton = rankedRunButton('play-ranked', 'Play ranked',
    'Play a run the server follows as you play it, for its Played live tables',
    (button) => document.getElementById('items').prepend(button));
  const dailyRankedButton = rankedRunButton('play-daily-ranked', "Today's board, ranked",
    "Play today's live board, the same for every player, as a run the server follows: once a " +
    'name a UTC day', (button) => document.getElementById('daily').after(button));
  async function startRun(button, daily) {
    const name = scoreName();
    canvas.focus();
    if (name === null) return;
    button.disabled = true;
    try {
      const response = await fetch('/api/runs?name=' + encodeURIComponent(name) +
        (daily ? '&daily=1' : ''), { method: 'POST' });
      const answer = await response.json();
      if (response.status !== 201) {
        say(daily ? `The server would not start a run of today's board: ${answer.error}.` +
          (response.status === 409 ? " Tomorrow's board opens at 00:00 UTC." : '')
          : `The server would not start a run: ${answer.error}.`);
        return;
      }
      const kept = store.set('sessionStorage', RANKED_KEY, JSON.stringify(answer));
      if (kept !== true) {
        say(refusal(kept, 'a ranked run', 'session'));
        return;
      }
      location.assign(daily ? addressWith({ ranked: answer.run, daily: '1' }, ['speed', 'seed'])
        : addressWith({ seed: answer.seed, ranked: answer.run }, ['speed', 'daily']));
    } catch {
      say('The score server did not answer; try again in a while.');
    } finally {
      button.disabled = false;
    }
  }
  rankedButton.addEventListener('click', () => startRun(rankedButton, false));
  dailyRankedButton.addEventListener('click', () => startRun(dailyRankedButton, true));

  // The run's lines as the game writes them, a line saying how far it has polled every second
  // (or that its clock stands still), sent four times a second; what the server has not taken
  // goes again.
  const sent = { offset: 0, lines: [], acked: 0, lastAt: -1, lastSaid: 0, stopSent: false,
    header: false, ended: false, sending: false, problem: '', answer: null, finishedAt: null,
    shown: false, timer: 0 };
  hook.rankedRun = () => (ranked === null ? null : { run: ranked.run, lines: sent.lines.length,
    acked: sent.acked, problem: sent.problem, daily: ranked.daily || null });
  function gatherRunLines() {
    const text = UTF8ToString(Module._dunvik_recorded());
    const whole = text.lastIndexOf('\n') + 1;
    if (whole > sent.offset) {
      sent.lines.push(...text.slice(sent.offset, whole - 1).split('\n'));
      sent.offset = whole;
    }
    sent.ended = sent.lines.length > 0 && sent.lines[sent.lines.length - 1].startsWith('end ');
    // The recorder writes the header in one go: the run's own lines come after it.
    if (!sent.header) sent.header = sent.lines.some((line) => line.startsWith('hiscore '));
    if (sent.ended || !sent.header) return;
    const polls = Module._dunvik_polls();
    const still = Module._dunvik_standing_still() === 1;
    const now = performance.now();
    if (still && !sent.stopSent) {
      sent.lines.push(`stop ${polls} still`);
      sent.stopSent = true;
      sent.lastAt = polls;
    } else if (!still && (polls !== sent.lastAt || now - sent.lastSaid > 900)) {
      sent.lines.push(`at ${polls}`);
      sent.stopSent = false;
      sent.lastAt = polls;
    }
  }
  async function sendRunLines() {
    if (!Module.calledRun || sent.shown) return;
    gatherRunLines();
    if (!sent.sending && !sent.problem && sent.acked < sent.lines.length) {
      sent.sending = true;
      sent.lastSaid = performance.now();
      const from = sent.acked;
      const count = sent.lines.length;
      const body = sent.lines.slice(from, count).join('\n') + '\n';
      // An answer that does not come is given up, and the lines go again.
      const giveUp = new AbortController();
      const timer = setTimeout(() => giveUp.abort(), 5000);
      try {
        const response = await fetch(`/api/runs/${ranked.run}/lines?from=${from + 1}`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${ranked.token}`, 'Content-Type': 'text/plain' },
          body,
          signal: giveUp.signal,
          // The last lines still go when the page closes.
          keepalive: body.length < 60000,
        });
        const answer = await response.json().catch(() => ({}));
        if (response.ok) {
          sent.acked = Math.max(sent.acked, count);
          sent.answer = answer;
        } else if (response.status >= 400 && response.status < 500 && response.status !== 429) {
          // Refused for good: nothing sent again would be taken.
          sent.problem = answer.error || `HTTP ${response.status}`;
        }
      } catch {
        // No answer: the same lines go again.
      }
      clearTimeout(timer);
      sent.sending = false;
    }
    showRankedResult();
  }
  function startRankedRun() {
    markLive('LIVE');
    sent.timer = setInterval(sendRunLines, 250);
  }
  function rankedEnded() {
    sent.finishedAt = performance.now();
    setTimeout(sendRunLines, 0);  // the end line is written as the game returns
  }
  // Once the game has ended and the server has its last line: the ranks it gave, or why not.
  function showRankedResult() {
    if (sent.finishedAt === null || sent.shown) return;
    const lost = sent.acked < sent.lines.length && !sent.problem;
    if (lost && performance.now() - sent.finishedAt < 20000) return;
    if (!sent.ended && !sent.problem && !lost) return;
    sent.shown = true;
    clearInterval(sent.timer);
    markLive('');
    let text;
    if (sent.problem) {
      text = `The score server refused the run: ${sent.problem}.`;
    } else if (lost) {
      text = 'The score server could not be reached; the run is lost.';
    } else if (!sent.answer.ranking) {
      text = `The run did not rank: ${sent.answer.reason || 'it did not end'}.`;
    } else {
      const skills = ['', 'Beginner', 'Intermediate', 'Advanced'];
      text = (sent.answer.games || []).map((g) => `${skills[g.skill]}, ${g.score} points: ` +
        (g.rank ? `rank ${g.rank} on Played live` +
          (g.dailyRank ? `, and ${g.dailyRank} on today's live board` : '')
          : `not ranked (${g.reason})`) + '.').join('\n') ||
        'No game reached game over: nothing to rank.';
    }
    hook.rankedResult = text;
    say(text, [['Play again', playAfresh], ['See the tables', () => location.assign('/')]], true);
  }

  if (liveId !== null) watchLive(liveId);

  // ---- the page as an app: offline, installed, awake ------------------------------------------

  // The service worker keeps the page's files; it needs https or this machine's own address.
  const installButton = document.getElementById('install');
  const whyNoInstall = document.getElementById('why-no-install');
  hook.update = 'none';  // 'ready' once a new version waits to take over
  function offerUpdate(worker) {
    hook.update = 'ready';
    say('A new version is ready.', [['Use it now', () => {
      navigator.serviceWorker.addEventListener('controllerchange', () => location.reload());
      worker.postMessage('take-over');
    }], ['Later', null]]);
  }
  if (!window.isSecureContext) {
    whyNoInstall.hidden = false;
    whyNoInstall.addEventListener('click', () => say(`This page comes from ${location.origin} ` +
      'over plain http, so the browser will not install it, keep it to play offline, or keep ' +
      'the screen on while you play: those need https, or this machine\'s own address ' +
      '(localhost). Ask whoever serves it for an https address.'));
  } else if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').then((registration) => {
      const watchInstalling = (worker) => worker && worker.addEventListener('statechange', () => {
        // A worker installed while another controls the page is a new version.
        if (worker.state === 'installed' && navigator.serviceWorker.controller) offerUpdate(worker);
      });
      if (registration.waiting && navigator.serviceWorker.controller) {
        offerUpdate(registration.waiting);
      }
      watchInstalling(registration.installing);
      registration.addEventListener('updatefound', () => watchInstalling(registration.installing));
      hook.checkForUpdate = () => registration.update();
    }, (error) => console.warn('the page cannot be kept offline:', error));
  }
  let installPrompt = null;
  window.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    installPrompt = event;
    installButton.hidden = false;
  });
  installButton.addEventListener('click', () => {
    if (installPrompt === null) return;
    installPrompt.prompt();
    installPrompt.userChoice.finally(() => {
      installPrompt = null;
      installButton.hidden = true;
    });
    canvas.focus();
  });

  // While a game is played the screen stays on, where the browser can keep it on; the lock is
  // lost whenever the page is hidden, and taken again when it comes back.
  let wakeLock = null;
  let wantAwake = false;
  async function keepAwake(on) {
    wantAwake = on;
    if (!on) {
      const lock = wakeLock;
      wakeLock = null;
      if (lock) lock.release().catch(() => {});
      return;
    }
    if (wakeLock !== null || !('wakeLock' in navigator) || document.hidden) return;
    try {
      const lock = await navigator.wakeLock.request('screen');
      if (!wantAwake) {
        lock.release().catch(() => {});
        return;
      }
      wakeLock = lock;
      lock.addEventListener('release', () => {
        if (wakeLock === lock) wakeLock = null;
      });
    } catch {
      // refused (low battery, a policy): the screen may dim
    }
  }
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && wantAwake) keepAwake(true);
  });
  hook.awake = () => wakeLock !== null;

  // ---- games played offline, kept to be ranked -----------------------------------------------

  // On a page served by a score server, a game that ends while the network is down is kept in
  // the browser (IndexedDB) and offered to the server once it answers again; nothing is sent
  // without the player's word.
  const SERVED_KEY = 'dunvik.scoreServer';
  const keptButton = document.getElementById('kept-games');
  function keptStore(mode, work) {
    return new Promise((done, fail) => {
      const opening = indexedDB.open('dunvik', 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore('kept', { autoIncrement: true });
      opening.onerror = () => fail(opening.error);
      opening.onsuccess = () => {
        const db = opening.result;
        const transaction = db.transaction('kept', mode);
        const result = work(transaction.objectStore('kept'));
        transaction.oncomplete = () => {
          db.close();
          done(result.result);
        };
        transaction.onerror = () => {
          db.close();
          fail(transaction.error);
        };
      };
    });
  }
  const keptGames = () => new Promise((done, fail) => {
    keptStore('readonly', (kept) => {
      const games = [];
      const cursor = kept.openCursor();
      cursor.onsuccess = () => {
        if (cursor.result === null) return done(games);
        games.push(Object.assign({ key: cursor.result.key }, cursor.result.value));
        cursor.result.continue();
      };
      return cursor;
    }).catch(fail);
  });
  async function showKeptGames() {
    let games = [];
    try {
      games = await keptGames();
    } catch {
      // no IndexedDB here: nothing was kept
    }
    keptButton.hidden = games.length === 0 || !scoreServer;
    keptButton.textContent = `Submit kept games (${games.length})`;
    hook.keptGames = games.length;
  }
  async function keepGame(text) {
    try {
      await keptStore('readwrite', (kept) => kept.add({ text, at: new Date().toISOString() }));
      say('The network is down: the game is kept in this browser, and offered to the score ' +
        'server when it answers again (Safari deletes what a site keeps after 7 days without a ' +
        'visit: Save demo downloads it now).');
    } catch {
      say('The network is down, and this browser keeps nothing for the page: Save demo ' +
        'downloads the game, to submit later.');
    }
    showKeptGames();
  }
  keptButton.addEventListener('click', async () => {
    canvas.focus();
    const name = scoreName();
    if (name === null) return;
    const games = await keptGames();
    const lines = [];
    for (const game of games) {
      try {
        const response = await fetch('/api/games?name=' + encodeURIComponent(name), {
          method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: game.text,
        });
        const answer = await response.json();
        if (response.status >= 500 || response.status === 429) {
          lines.push(`The server cannot take a game now (${answer.error}); it stays kept.`);
          break;
        }
        await keptStore('readwrite', (kept) => kept.delete(game.key));
        if (response.ok) {
          const last = answer.games[answer.games.length - 1];
          lines.push(`The game of ${game.at.slice(0, 16).replace('T', ' ')} ranked ${last.rank} ` +
            `with ${last.score} points.`);
        } else {
          lines.push(`The game of ${game.at.slice(0, 16).replace('T', ' ')} was not ranked: ` +
            `${answer.error}.`);
        }
      } catch {
        lines.push('The score server did not answer; the games stay kept.');
        break;
      }
    }
    say(lines.join('\n'));
    showKeptGames();
  });
  window.addEventListener('online', () => {
    if (atScoreServer) findScoreServer().then(showKeptGames);
  });

  if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run WebAssembly, which the game is compiled to.');
  }
  Module.arguments = args;
  Module.print = (line) => console.log(line);
  Module.printErr = (line) => console.warn(line);
  // Lines of a watched run that came before the game could take them.
  Module.onRuntimeInitialized = () => {
    if (liveId !== null) feedLive('');
  };
  Module.preRun = [function () {
    addRunDependency('page-files');
    const font = fetch('font.bin').then((r) => {
      if (!r.ok) throw new Error('the font did not load');
      return r.arrayBuffer();
    });
    const demo = replayUrl === null || liveId !== null ? Promise.resolve(dropped)
      : fetchDemo(replayUrl);
    Promise.all([font, demo]).then(([fontBytes, demoText]) => {
      FS.writeFile('/font.bin', new Uint8Array(fontBytes));
      FS.writeFile('/HISCORE.dvk', storedScores());
      if (demoText !== null) FS.writeFile(DEMO_PATH, demoText);
      removeRunDependency('page-files');
    }, (error) => fail(error.message));
  }];

  Module.page = {
    sleep,
    show,
    tone,
    setLevel(value) {
      level = value;
    },
    paused(on) {
      pausedNow = on;
      // A ranked run tells the server at once that the game's clock stands still.
      if (ranked !== null) sendRunLines();
      if (hook.ready && !hook.finished) keepAwake(!on);
      if (audio !== null) on ? audio.suspend() : audio.resume();
    },
    ready() {
      hook.ready = true;
      if (ranked !== null) startRankedRun();
      canvas.focus();
      touchControls.start();
      keepAwake(true);
      showEarlierButton();
      showNoteFromLastStart();
    },
    finished() {
      hook.finished = true;
      keepAwake(false);
      touchControls.keyTyped();
      if (liveId !== null) {
        watchEnded();
      } else if (ranked !== null) {
        rankedEnded();
      } else if (replayed !== null) {
        const { name, text } = replayed;
        say('The demo has ended.', [['Play', playAfresh], ['Watch again', () => watchText(name, text)]],
          true);
      } else {
        say('The game has ended.', [['Play again', playAfresh]], true);
      }
    },
    failed: fail,
    // A game of the player's reached game over.
    gameOver: offerSubmit,
    // A setting of the address the game cannot take: it plays with its own instead.
    setting(text) {
      settingNotes.push(text);
      say(settingNotes.join('\n'), [['OK', null]]);
    },
    storeRecordRun,
    storeScores(bytes) {
      if (store.set('localStorage', SCORES_KEY, toHex(bytes)) !== true) {
        say('This browser keeps no site data for this page: the best score is kept only until ' +
          'the page closes.');
      }
    },
  };
})();
