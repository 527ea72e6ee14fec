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
    set(area, key, value) {
      try {
        window[area].setItem(key, value);
        return true;
      } catch {
        return false;
      }
    },
  };
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const message = document.getElementById('message');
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
    if (hook.frames++ === 0) hook.firstScreenMs = performance.now();
  }

  // The largest whole number of device pixels per picture pixel that fits the window, the
  // picture centred on whole device pixels so that none is smeared.
  function fit() {
    const stage = document.getElementById('stage');
    const ratio = window.devicePixelRatio || 1;
    const width = Math.floor(stage.clientWidth * ratio);
    const height = Math.floor(stage.clientHeight * ratio);
    const scale = Math.max(1, Math.floor(Math.min(width / WIDTH, height / HEIGHT)));
    canvas.style.width = (WIDTH * scale / ratio) + 'px';
    canvas.style.height = (HEIGHT * scale / ratio) + 'px';
    canvas.style.left = (Math.max(0, Math.floor((width - WIDTH * scale) / 2)) / ratio) + 'px';
    canvas.style.top = (Math.max(0, Math.floor((height - HEIGHT * scale) / 2)) / ratio) + 'px';
  }
  window.addEventListener('resize', fit);
  document.getElementById('full').addEventListener('click', () => {
    const stage = document.getElementById('stage');
    if (stage.requestFullscreen) stage.requestFullscreen().then(fit, () => {});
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
      timer = setTimeout(wake, milliseconds);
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

  // Keys the browser keeps for itself: reloading, closing, its tools, full screen.
  function browserKeeps(event) {
    if (event.metaKey) return true;
    if (event.key === 'F5' || event.key === 'F11' || event.key === 'F12') return true;
    if (event.ctrlKey && event.shiftKey) return true;
    return event.ctrlKey && !event.altKey && 'rwtlnq'.includes(event.key.toLowerCase());
  }

  document.addEventListener('keydown', (event) => {
    try {
      startSound();
    } catch (error) {
      console.warn('no sound:', error);  // the game plays on without it
    }
    if (!Module.calledRun || event.target instanceof HTMLInputElement) return;
    if (event.key === 'Pause' || (event.ctrlKey && !event.altKey && event.key.toLowerCase() === 's')) {
      event.preventDefault();
      Module._dunvik_toggle_pause();
      wakeSoon();
      return;
    }
    if (browserKeeps(event)) return;
    event.preventDefault();
    const modifiers = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0);
    Module.ccall('dunvik_key', null, ['string', 'string', 'number'],
      [event.key, event.code, modifiers]);
    wakeSoon();
  });

  document.addEventListener('visibilitychange', () => {
    if (document.hidden && Module.calledRun) {
      Module._dunvik_pause();
      wakeSoon();
    }
  });
  document.getElementById('pause').addEventListener('click', () => {
    if (!Module.calledRun) return;
    Module._dunvik_toggle_pause();
    wakeSoon();
    canvas.focus();
  });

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

  // ---- stored scores and demos --------------------------------------------------------------

  const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  function fromHex(hex) {
    const bytes = new Uint8Array(hex.length >> 1);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
    return bytes;
  }
  const storedScores = () => fromHex(store.get('localStorage', SCORES_KEY) || '');

  function download(name, data) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  document.getElementById('save-scores').addEventListener('click',
    () => download('HISCORE.dvk', storedScores()));
  document.getElementById('load-scores').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    // The file image as the game keeps it: its first 128 bytes. The best scores are read at the
    // start of a run, so the page starts afresh with them.
    const bytes = new Uint8Array(await file.arrayBuffer()).slice(0, 128);
    if (store.set('localStorage', SCORES_KEY, toHex(bytes))) {
      location.reload();
    } else {
      fail('This browser keeps no site data, so the page cannot take the best scores.');
    }
  });

  document.getElementById('save-demo').addEventListener('click', () => {
    if (Module.calledRun) download('dunvik.demo', UTF8ToString(Module._dunvik_recording()));
  });
  async function watch(file) {
    if (store.set('sessionStorage', DROPPED_KEY, await file.text())) {
      location.search = '?dropped=1';
    } else {
      fail('This browser keeps no site data, so the page cannot take the demo.');
    }
  }
  document.getElementById('load-demo').addEventListener('change', (event) => {
    if (event.target.files[0]) watch(event.target.files[0]);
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

  // ---- start-up -----------------------------------------------------------------------------

  function fail(text) {
    hook.error = text;
    message.textContent = text;
  }

  const args = [];
  if (params.has('seed')) args.push('--seed', params.get('seed'));
  if (params.has('speed')) args.push('--speed', params.get('speed'));
  if (params.has('volume')) args.push('--volume', params.get('volume'));
  const replayUrl = params.get('replay');
  const dropped = params.get('dropped') === '1' ? store.get('sessionStorage', DROPPED_KEY) : null;
  if (replayUrl !== null || dropped !== null) {
    args.push('--replay', DEMO_PATH);
    if (params.get('fast') === '1') args.push('--headless');
  }

  if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run WebAssembly, which the game is compiled to.');
  }
  Module.arguments = args;
  Module.print = (line) => console.log(line);
  Module.printErr = (line) => console.warn(line);
  Module.preRun = [function () {
    addRunDependency('page-files');
    const font = fetch('font.bin').then((r) => {
      if (!r.ok) throw new Error('the font did not load');
      return r.arrayBuffer();
    });
    const demo = replayUrl === null ? Promise.resolve(dropped) : fetch(replayUrl).then((r) => {
      if (!r.ok) throw new Error(replayUrl + ': cannot be read (' + r.status + ')');
      return r.text();
    });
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
      if (audio !== null) on ? audio.suspend() : audio.resume();
    },
    ready() {
      hook.ready = true;
      canvas.focus();
    },
    finished() {
      hook.finished = true;
      message.classList.add('note');
      message.textContent = args.includes('--replay') ? 'The demo has ended.'
        : 'The game has ended: reload the page to play again.';
    },
    failed: fail,
    storeScores(bytes) {
      if (!store.set('localStorage', SCORES_KEY, toHex(bytes))) {
        fail('This browser keeps no site data: the best score is kept only until the page closes.');
      }
    },
  };
})();
