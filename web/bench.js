// The page's benchmark: decoding big raster files in the worker, timed
// with the pixels handed back and with a bitmap alone (as the page shows
// files), with the longest the page's own thread was kept busy meanwhile
// (long tasks, and the longest gap between animation frames). Without files it
// makes a 4000 x 4000 24-bit picture and times it plain (type 1) and
// run-length coded (type 2); bench/web.sh hands it files made natively,
// to compare with the native module on the same files.
import { encode } from './sunras.js';

const Runs = 5;

// A smooth picture with grain, as bench/pictures.cpp makes its photo.
function photo(width, height) {
  const data = new Uint8ClampedArray(width * height * 4);
  let seed = 12345;
  for (let y = 0, i = 0; y < height; ++y)
    for (let x = 0; x < width; ++x, i += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const grain = (seed >>> 24) & 15;
      data[i] = ((x * 255) / width + grain) | 0;
      data[i + 1] = ((y * 255) / height + grain) | 0;
      data[i + 2] = (((x + y) * 127) / width + grain) | 0;
      data[i + 3] = 255;
    }
  return { width, height, data };
}

// The longest stretch the page's thread was busy while work ran.
async function watchMainThread(work) {
  let longest = 0;
  let longestGap = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  });
  try {
    observer.observe({ type: 'longtask', buffered: false });
  } catch {
    // No long-task timing here: the frame gaps alone.
  }
  let running = true;
  let last = performance.now();
  const frame = (now) => {
    longestGap = Math.max(longestGap, now - last);
    last = now;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    return { result: await work(), longTask: longest, frameGap: longestGap };
  } finally {
    running = false;
    observer.disconnect();
  }
}

let series = 0;

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// Runs decodes in the worker with these options, one after another in the
// same worker: the first's time, the median of the later ones' (which find
// the worker's module and its memory in place), and the longest the page's
// thread was busy meanwhile.
async function timeDecode(bytes, options) {
  // A copy of the package of its own, so that its worker (and the module's
  // memory in it) is new: the first run is a first file.
  const { decodeInWorker } = await import(`./sunras.js?series=${++series}`);
  const times = [];
  let longTask = 0;
  let frameGap = 0;
  let picture = null;
  await decodeInWorker(bytes.slice(0, 64)).catch(() => {});  // the worker and its module loaded, no picture yet
  for (let run = 0; run < Runs; ++run) {
    const copy = bytes.slice();
    const start = performance.now();
    const watched = await watchMainThread(() => decodeInWorker(copy, { transfer: true, ...options }));
    times.push(performance.now() - start);
    longTask = Math.max(longTask, watched.longTask);
    frameGap = Math.max(frameGap, watched.frameGap);
    picture = watched.result;
    if (picture.bitmap) picture.bitmap.close();
  }
  return { ms: median(times.slice(1)), firstMs: times[0], times, longTask, frameGap, width: picture.width, height: picture.height, depth: picture.info.depth,
           type: picture.info.type };
}

// Pixels back (decode's result), and an ImageBitmap alone (the page's way).
const Ways = [['pixels', {}], ['bitmap', { bitmap: true, pixels: false }]];

export async function runBenchmark(section, files = null) {
  section.replaceChildren(Object.assign(document.createElement('h2'), { textContent: 'Benchmark' }));
  const inputs = [];
  if (files && files.length) {
    for (const file of files) inputs.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
  } else {
    const picture = photo(4000, 4000);
    inputs.push({ name: 'photo 4000 × 4000, 24 bits, type 1', bytes: await encode(picture, { depth: 24 }) });
    inputs.push({ name: 'photo 4000 × 4000, 24 bits, type 2', bytes: await encode(picture, { depth: 24, rle: true }) });
  }
  const table = document.createElement('table');
  table.id = 'bench-table';
  table.innerHTML = '<thead><tr><th>File</th><th>Bytes</th>' +
    '<th>Decode in the worker, pixels back: first file, later files (median of 4)</th>' +
    '<th>Decode in the worker, bitmap back (the page\'s way): first, later</th>' +
    '<th>Longest task on the page</th><th>Longest frame gap</th></tr></thead><tbody></tbody>';
  section.append(table, Object.assign(document.createElement('p'), {
    textContent: `${navigator.hardwareConcurrency} cores; times include handing the bytes to the worker and the picture back.`,
  }));
  const rows = [];
  for (const input of inputs) {
    const timings = {};
    for (const [way, options] of Ways) timings[way] = await timeDecode(input.bytes, options);
    const longTask = Math.max(...Object.values(timings).map((t) => t.longTask));
    const frameGap = Math.max(...Object.values(timings).map((t) => t.frameGap));
    rows.push({ name: input.name, bytes: input.bytes.length, ...timings.pixels, bitmapMs: timings.bitmap.ms,
                bitmapFirstMs: timings.bitmap.firstMs, bitmapTimes: timings.bitmap.times, longTask, frameGap });
    const row = document.createElement('tr');
    const both = (t) => `${t.firstMs.toFixed(1)} ms, ${t.ms.toFixed(1)} ms`;
    for (const text of [input.name, String(input.bytes.length), both(timings.pixels), both(timings.bitmap),
                        `${longTask.toFixed(0)} ms`, `${frameGap.toFixed(0)} ms`])
      row.append(Object.assign(document.createElement('td'), { textContent: text }));
    table.tBodies[0].append(row);
  }
  window.sunrasBenchResults = { cores: navigator.hardwareConcurrency, rows };
  return window.sunrasBenchResults;
}
