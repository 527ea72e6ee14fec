// The least a page can do to show what the game shows: the same rectangles put on a canvas of
// the same size at the same moments, from a picture made once, with no game behind them.
'use strict';

(function () {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  // Something like cells of text: each pixel on or off, in two colours.
  const image = context.createImageData(canvas.width, canvas.height);
  const pixels = new Uint32Array(image.data.buffer);
  for (let i = 0; i < pixels.length; ++i) {
    pixels[i] = ((i * 2654435761) >>> 28) & 1 ? 0xff55ffff : 0xff000000;
  }

  // Places the canvas as the game's page placed its own, then puts each rectangle of the trace
  // ([ms from the start, x, y, width, height], in order) at its moment; resolves when done.
  window.replayTrace = ({ left, top, width, height, trace }) => {
    Object.assign(canvas.style, {
      left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px`,
    });
    return new Promise((done) => {
      const start = performance.now();
      let next = 0;
      const step = () => {
        const at = trace[next][0];
        for (; next < trace.length && trace[next][0] === at; ++next) {
          const [, x, y, w, h] = trace[next];
          context.putImageData(image, 0, 0, x, y, w, h);
        }
        if (next === trace.length) {
          done();
        } else {
          setTimeout(step, Math.max(0, start + trace[next][0] - performance.now()));
        }
      };
      if (trace.length === 0) {
        done();
      } else {
        setTimeout(step, trace[0][0]);
      }
    });
  };
})();
