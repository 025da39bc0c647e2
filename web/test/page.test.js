// The page in Debian's chromium: every corpus file through the file input,
// its canvas against the reference PNG; pictures (PNG, JPEG, WebP, GIF)
// made into raster files and read back; files dropped on the page; the
// page from the keyboard alone; the worker's progress; hostile files (a
// message, no hang, bounded memory); the server gone with the test;
// screenshots in the build folder (web-page.png, web-page-hostile.png).
//   SUNRAS_CORPUS_DIR   the corpus (default: ../shared/corpus beside the project)
//   SUNRAS_WEB_ARTIFACTS where the screenshot goes (default: build-wasm/)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, projectDir, startServer, stopServer } from './browser.js';
import { corpusDir, corpusFiles, header, hugeBilevel, needsCorpus } from './fixtures.js';

const artifacts = process.env.SUNRAS_WEB_ARTIFACTS || join(projectDir, 'build-wasm');

// Files no reader should trust: each gives a message in the page, or (cut
// short) its rows with a warning.
function hostileFiles() {
  const runs = Buffer.alloc(3 * 20000);
  for (let i = 0; i < runs.length; i += 3) runs.set([0x80, 0xff, 0x00], i);
  return [
    { name: 'empty.ras', buffer: Buffer.alloc(0), state: 'error', says: /shorter than a raster header\)\. Nor is it a picture/ },
    { name: 'short-header.ras', buffer: header(10, 10, 8).subarray(0, 20), state: 'error', says: /shorter than a raster header/ },
    { name: 'huge-claim.ras', buffer: header(65535, 65535, 32), state: 'error', says: /claims 65535 x 65535 pixels at depth 32, far more than the file's 32 bytes can hold\.$/ },
    { name: 'zero-width.ras', buffer: Buffer.concat([header(0, 10, 8), Buffer.alloc(100)]), state: 'error', says: /0 x 10 pixels/ },
    { name: 'depth-7.ras', buffer: Buffer.concat([header(10, 10, 7), Buffer.alloc(200)]), state: 'error', says: /depth 7 is not/ },
    { name: 'depth-16.ras', buffer: Buffer.concat([header(10, 10, 16), Buffer.alloc(200)]), state: 'error', says: /depth 16 is not/ },
    { name: 'map-too-long.ras', buffer: Buffer.concat([header(10, 10, 8, 1, 1, 0xfffffff0), Buffer.alloc(64)]), state: 'error', says: /color map is cut off\.$/ },
    { name: 'garbage.ras', buffer: Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) & 255)), state: 'error', says: /no raster magic\)\. Nor is it a picture this browser decodes\./ },
    { name: 'run-length-bomb.ras', buffer: Buffer.concat([header(4000, 1280, 8, 2), runs]), state: 'decoded', says: /^$/ },
    { name: 'cut-in-half.ras', buffer: Buffer.concat([header(64, 64, 24), Buffer.alloc(64 * 32 * 3, 200)]), state: 'decoded', says: /^Incomplete file: pixel data ends in row 32 of 64, 6144 bytes missing; the missing rows are black\.$/ },
  ];
}

// A GIF of width x height pixels of four colors (palette: 4 RGB triples),
// colorAt(x, y) the index of each: LZW codes of 3 bits, a clear code after
// every two pixels so that the code size never grows.
function gif(width, height, palette, colorAt) {
  const codes = [4];
  for (let y = 0, n = 0; y < height; ++y)
    for (let x = 0; x < width; ++x, ++n) {
      if (n > 0 && n % 2 === 0) codes.push(4);
      codes.push(colorAt(x, y));
    }
  codes.push(5);
  const data = [];
  let bits = 0;
  let count = 0;
  for (const code of codes) {
    bits |= code << count;
    count += 3;
    while (count >= 8) { data.push(bits & 255); bits >>= 8; count -= 8; }
  }
  if (count > 0) data.push(bits & 255);
  const blocks = [];
  for (let i = 0; i < data.length; i += 255) blocks.push(Math.min(255, data.length - i), ...data.slice(i, i + 255));
  const le16 = (v) => [v & 255, v >> 8];
  return Buffer.from([...Buffer.from('GIF89a'), ...le16(width), ...le16(height), 0x91, 0, 0, ...palette.flat(),
                      0x2c, 0, 0, 0, 0, ...le16(width), ...le16(height), 0, 2, ...blocks, 0, 0x3b]);
}

const stripes = () => gif(24, 10, [[255, 0, 0], [0, 128, 0], [0, 0, 255], [250, 250, 250]], (x, y) => (x + (y >> 1)) & 3);

let server = null;
let browser = null;
let page = null;
const consoleErrors = [];

async function openPage() {
  if (page) await page.close();
  page = await browser.context.newPage();
  page.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(server.url);
  await page.locator('#clear').click();
}

function settled(count) {
  return page.waitForFunction((n) => window.sunrasPage.files.length === n &&
    window.sunrasPage.files.every((card) => card.dataset.state !== 'pending'), count, { timeout: 60000 });
}

async function feed(files, count) {
  await page.setInputFiles('#files', files);
  await settled(count);
}

// The first card's state and text, and the raster file it made (base64).
function firstCard() {
  return page.evaluate(() => {
    const card = window.sunrasPage.files[0];
    let text = '';
    for (const byte of card.rasterBytes || []) text += String.fromCharCode(byte);
    return { state: card.dataset.state, text: card.textContent, bytes: card.rasterBytes ? btoa(text) : null };
  });
}

// The pixels of a card's canvas, counted by color ("r,g,b,a"), rows from..to.
function canvasColors(name, from, to) {
  return page.evaluate(({ name, from, to }) => {
    const canvas = window.sunrasPage.files.find((c) => c.dataset.name === name).querySelector('canvas');
    const context = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    context.drawImage(canvas, 0, 0);
    const pixels = context.getImageData(0, from, canvas.width, to - from).data;
    const colors = {};
    for (let i = 0; i < pixels.length; i += 4) {
      const key = pixels.subarray(i, i + 4).join();
      colors[key] = (colors[key] || 0) + 1;
    }
    return colors;
  }, { name, from, to });
}

// The pixels of a card's canvas against a PNG (base64), decoded by the
// browser without color management: differing RGB values and alphas not 255.
// A canvas keeps translucent colors premultiplied, so those compare within
// the rounding that costs (and fully transparent ones not at all).
function comparePixels(name, pngBase64) {
  return page.evaluate(async ({ name, pngBase64 }) => {
    const card = window.sunrasPage.files.find((c) => c.dataset.name === name);
    const canvas = card.querySelector('canvas');
    const shown = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
    shown.drawImage(canvas, 0, 0);
    const ours = shown.getImageData(0, 0, canvas.width, canvas.height).data;
    const png = Uint8Array.from(atob(pngBase64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([png]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    scratch.drawImage(bitmap, 0, 0);
    const theirs = scratch.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let differing = 0;
    let translucent = 0;
    for (let i = 0; i < Math.min(ours.length, theirs.length); i += 4) {
      const alpha = ours[i + 3];
      if (alpha !== 255) ++translucent;
      if (alpha === 0) continue;
      const slack = alpha === 255 ? 0 : Math.ceil(255 / alpha);
      for (let k = 0; k < 3; ++k) if (Math.abs(ours[i + k] - theirs[i + k]) > slack) { ++differing; break; }
    }
    return { size: [canvas.width, canvas.height], reference: [bitmap.width, bitmap.height], differing, translucent,
             state: card.dataset.state, text: card.textContent };
  }, { name, pngBase64 });
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  try {
    if (browser) await browser.close();
  } finally {
    stopServer(server);
  }
});

describe('the page', () => {
  test('shows every corpus file as its reference PNG, with its header fields', needsCorpus, async () => {
    const files = corpusFiles();
    assert.ok(files.length >= 16, `corpus not found at ${corpusDir}`);
    await openPage();
    await feed(files.map((f) => f.path), files.length);
    for (const file of files) {
      const result = await comparePixels(file.name, readFileSync(file.png).toString('base64'));
      assert.equal(result.state, 'decoded', `${file.name}: ${result.text}`);
      assert.deepEqual(result.size, result.reference, file.name);
      assert.equal(result.differing, 0, `${file.name}: pixels differ from the reference`);
      // A pad byte that varies is alpha; otherwise every pixel is opaque.
      if (!/pad byte\s*both vary/.test(result.text)) assert.equal(result.translucent, 0, `${file.name}: not opaque`);
      assert.match(result.text, /completeness\s*complete/, file.name);
    }
    // Download as PNG: the browser's PNG of the canvas, of the file's size.
    const card = page.locator('article', { has: page.locator('h3', { hasText: /^lena-8bit-rle\.sun$/ }) });
    const [download] = await Promise.all([page.waitForEvent('download'),
                                          card.getByRole('button', { name: 'Download as PNG' }).click()]);
    assert.equal(download.suggestedFilename(), 'lena-8bit-rle.png');
    const png = readFileSync(await download.path());
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [512, 512]);
    const rows = await page.locator('#summary tbody tr').count();
    assert.equal(rows, files.length);
    await page.screenshot({ path: join(artifacts, 'web-page.png'), fullPage: true });
    assert.deepEqual(consoleErrors, []);
  });

  test('makes a raster file of a PNG at each depth asked, which reads back as the PNG', needsCorpus, async () => {
    const png = corpusFiles().find((f) => f.name === 'lena-8bit-raw.sun').png;
    const cases = [
      { depth: '0', rle: false, expect: /depth8 bitstype1 \(standard\)/ },
      { depth: '24', rle: true, expect: /depth24 bitstype2 \(run-length\)/ },
      { depth: '32', rle: false, expect: /depth32 bitstype1 \(standard\)/ },
      { depth: '8', rle: true, expect: /depth8 bitstype2 \(run-length\)/ },
    ];
    for (const { depth, rle, expect } of cases) {
      await openPage();
      await page.selectOption('#depth', depth);
      await page.setChecked('#rle', rle);
      await feed([png], 1);
      const made = await firstCard();
      assert.equal(made.state, 'encoded', made.text);
      assert.match(made.text, expect);
      await page.locator('#clear').click();
      await feed([{ name: 'made.ras', mimeType: 'application/octet-stream', buffer: Buffer.from(made.bytes, 'base64') }], 1);
      const result = await comparePixels('made.ras', readFileSync(png).toString('base64'));
      assert.equal(result.state, 'decoded', result.text);
      assert.equal(result.differing, 0, `depth ${depth}, rle ${rle}: the read-back differs`);
    }
  });

  test('makes raster files of JPEG, WebP and GIF pictures, which read back as the browser shows them', needsCorpus, async () => {
    await openPage();
    const png = readFileSync(corpusFiles().find((f) => f.name === 'lena-24bit-raw.sun').png).toString('base64');
    // JPEG and WebP of a corpus picture, made by the browser's encoders.
    const made = await page.evaluate(async (png) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes]));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      canvas.getContext('2d').drawImage(bitmap, 0, 0);
      const encoded = {};
      for (const type of ['image/jpeg', 'image/webp']) {
        const blob = await canvas.convertToBlob({ type, quality: 0.9 });
        encoded[blob.type] = btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
      }
      return encoded;
    }, png);
    assert.deepEqual(Object.keys(made).sort(), ['image/jpeg', 'image/webp']);
    const cases = [
      { name: 'lena.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(made['image/jpeg'], 'base64'), depth: '0', rle: false,
        expect: /depth24 bitstype1 \(standard\)/ },
      { name: 'lena.webp', mimeType: 'image/webp', buffer: Buffer.from(made['image/webp'], 'base64'), depth: '32', rle: true,
        expect: /depth32 bitstype2 \(run-length\)/ },
      { name: 'stripes.gif', mimeType: 'image/gif', buffer: stripes(), depth: '0', rle: true, expect: /depth8 bitstype2 \(run-length\)/ },
      { name: 'stripes-4.gif', mimeType: 'image/gif', buffer: stripes(), depth: '4', rle: false, expect: /depth4 bitstype1 \(standard\)/ },
    ];
    for (const { name, mimeType, buffer, depth, rle, expect } of cases) {
      await page.locator('#clear').click();
      await page.selectOption('#depth', depth);
      await page.setChecked('#rle', rle);
      await feed([{ name, mimeType, buffer }], 1);
      const card = await firstCard();
      assert.equal(card.state, 'encoded', `${name}: ${card.text}`);
      assert.match(card.text, expect, name);
      await page.locator('#clear').click();
      await feed([{ name: 'made.ras', mimeType: 'application/octet-stream', buffer: Buffer.from(card.bytes, 'base64') }], 1);
      const result = await comparePixels('made.ras', buffer.toString('base64'));
      assert.equal(result.state, 'decoded', result.text);
      assert.deepEqual(result.size, result.reference, name);
      assert.equal(result.differing, 0, `${name} at depth ${depth}: the read-back differs from the browser's picture`);
    }
  });

  test('opens any number of files dropped on the page', needsCorpus, async () => {
    await openPage();
    const raster = corpusFiles().find((f) => f.name === 'lena-8bit-rle.sun');
    const files = [
      { name: raster.name, type: 'application/octet-stream', base64: readFileSync(raster.path).toString('base64') },
      { name: 'stripes.gif', type: 'image/gif', base64: stripes().toString('base64') },
      { name: 'garbage.ras', type: 'application/octet-stream', base64: Buffer.alloc(100, 7).toString('base64') },
    ];
    const dataTransfer = await page.evaluateHandle((files) => {
      const transfer = new DataTransfer();
      for (const { name, type, base64 } of files)
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type }));
      return transfer;
    }, files);
    await page.dispatchEvent('#results', 'dragover', { dataTransfer });
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
    await page.dispatchEvent('#results', 'drop', { dataTransfer });
    await settled(files.length);
    const states = await page.evaluate(() => window.sunrasPage.files.map((c) => [c.dataset.name, c.dataset.state]));
    assert.deepEqual(states, [[raster.name, 'decoded'], ['stripes.gif', 'encoded'], ['garbage.ras', 'error']]);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
    const result = await comparePixels(raster.name, readFileSync(raster.png).toString('base64'));
    assert.equal(result.differing, 0);
  });

  test('works from the keyboard alone: open, choose, download', needsCorpus, async () => {
    await openPage();
    // File choosers caught from here on (set up before the page loads again,
    // so that the first one is not missed).
    const choosers = [];
    page.on('filechooser', (chooser) => choosers.push(chooser));
    await page.goto(server.url);  // nothing focused, nothing clicked
    const order = [];
    for (let i = 0; i < 5; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => {
        const e = document.activeElement;
        return { id: e.id || e.textContent, outline: getComputedStyle(e).outlineStyle };
      }));
    }
    assert.deepEqual(order.map((e) => e.id), ['files', 'depth', 'rle', 'clear', 'bench']);
    // Focus is visible on each control.
    assert.deepEqual(order.filter((e) => e.outline === 'none'), []);
    // The file input, from the keyboard.
    await page.focus('#files');
    await page.keyboard.press('Space');
    for (let i = 0; i < 100 && choosers.length === 0; ++i) await sleep(50);
    assert.equal(choosers.length, 1, 'Space on the file input opened no file chooser');
    const [chooser] = choosers;
    const raster = corpusFiles().find((f) => f.name === 'gray.ras');
    await chooser.setFiles([raster.path]);
    await settled(1);
    // Tab on to the picture's download button; Enter saves its PNG.
    let focused = '';
    for (let i = 0; i < 10 && focused !== 'Download as PNG'; ++i) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement.textContent);
    }
    assert.equal(focused, 'Download as PNG');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'gray.png');
    // The status line tells what happened.
    assert.equal(await page.locator('#status').textContent(), '1 file in the list.');
  });

  test('decodes and encodes in its worker, with progress, handing the bytes over', async () => {
    await openPage();
    const result = await page.evaluate(async () => {
      const sunras = await import('./sunras.js');
      const width = 1500;
      const height = 1200;
      const data = new Uint8ClampedArray(width * height * 4);
      for (let i = 0; i < data.length; i += 4) data.set([(i >> 2) % 251, (i >> 4) % 241, (i >> 6) % 239, 255], i);
      const file = await sunras.encode({ width, height, data }, { depth: 24, rle: true });
      // The same file made in the worker, from the pixels, a bitmap of them and a PNG of them.
      const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
      const fromPixels = await sunras.encodeInWorker({ width, height, data }, { depth: 24, rle: true });
      const bitmapOf = await createImageBitmap(new ImageData(data, width, height));
      const fromBitmap = await sunras.encodeInWorker(bitmapOf, { depth: 24, rle: true, transfer: true });
      const png = await new Promise((resolve) => {
        const canvas = document.createElement('canvas');
        [canvas.width, canvas.height] = [width, height];
        canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
        canvas.toBlob(resolve, 'image/png');
      });
      const fromFile = await sunras.encodeInWorker(png, { depth: 24, rle: true });
      const encodedInWorker = sameBytes(fromPixels, file) && sameBytes(fromBitmap, file) && sameBytes(fromFile, file) &&
        bitmapOf.width === 0;
      const progress = [];
      // The bitmap alone (the page's way), its pixels as drawn on a canvas.
      const shown = await sunras.decodeInWorker(file.slice(), { bitmap: true, pixels: false });
      const canvas = new OffscreenCanvas(width, height).getContext('2d');
      canvas.drawImage(shown.bitmap, 0, 0);
      const drawn = canvas.getImageData(0, 0, width, height).data;
      const picture = await sunras.decodeInWorker(file, { transfer: true, onProgress: (done, rows) => progress.push([done, rows]) });
      return { progress, height, left: file.byteLength, encodedInWorker, same: picture.data.every((v, i) => v === data[i]),
               size: [picture.width, picture.height], bitmapOnly: !('data' in shown), sameShown: drawn.every((v, i) => v === data[i]),
               shownSize: [shown.bitmap.width, shown.bitmap.height] };
    });
    assert.equal(result.same, true);
    assert.equal(result.encodedInWorker, true, 'the worker made another file, or kept no bitmap handed over');
    assert.equal(result.sameShown, true, 'the bitmap differs from the pixels');
    assert.equal(result.bitmapOnly, true);
    assert.deepEqual(result.shownSize, [1500, 1200]);
    assert.deepEqual(result.size, [1500, 1200]);
    assert.equal(result.left, 0, 'the bytes were copied, not handed over');
    assert.ok(result.progress.length > 0);
    assert.deepEqual(result.progress.at(-1), [result.height, result.height]);
    for (let i = 1; i < result.progress.length; ++i) assert.ok(result.progress[i][0] >= result.progress[i - 1][0]);
  });

  test("reads a 32-bit file's pad byte as chosen in the page", needsCorpus, async () => {
    await openPage();
    const file = corpusFiles().find((f) => f.name === '32bpp.ras');
    await feed([file.path], 1);
    const note = await page.locator('article .warning').allTextContents();
    assert.deepEqual(note, ['Note: the 32-bit pad layout is ambiguous: the last byte of each pixel holds one value, as a pad ' +
      'last would, and the first varies, as alpha first would with a red that never changes; taken as pad last. ' +
      'The pad byte choice above reads it another way.']);
    const bytes = readFileSync(file.path).toString('base64');
    const readings = [['first', { pad: 'first' }], ['first-alpha', { pad: 'first', alpha: true }],
                      ['last-alpha', { pad: 'last', alpha: true }], ['last', { pad: 'last' }], ['auto', {}]];
    for (const [value, options] of readings) {
      await page.selectOption('article select', value);
      await settled(1);
      // The canvas against the package's decode with the same options (a
      // canvas keeps translucent colors premultiplied: compared within the
      // rounding that costs).
      const result = await page.evaluate(async ({ bytes, options }) => {
        const sunras = await import('./sunras.js');
        const expected = (await sunras.decode(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), options)).data;
        const canvas = document.querySelector('article canvas');
        const context = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
        context.drawImage(canvas, 0, 0);
        const shown = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let differing = 0;
        for (let i = 0; i < shown.length; i += 4) {
          const alpha = expected[i + 3];
          if (shown[i + 3] !== alpha) { ++differing; continue; }
          const slack = alpha === 255 ? 0 : Math.ceil(255 / Math.max(alpha, 1));
          for (let k = 0; k < 3 && alpha !== 0; ++k) if (Math.abs(shown[i + k] - expected[i + k]) > slack) { ++differing; break; }
        }
        return { differing, notes: [...document.querySelectorAll('article .warning')].map((p) => p.textContent),
                 state: document.querySelector('article').dataset.state };
      }, { bytes, options });
      assert.equal(result.state, 'decoded', value);
      assert.equal(result.differing, 0, `${value}: the canvas differs from decode`);
      assert.equal(result.notes.length, value === 'auto' ? 1 : 0, `${value}: ${result.notes}`);
    }
  });

  test('refuses a depth that would lose colors, naming the one that would not', needsCorpus, async () => {
    await openPage();
    await page.selectOption('#depth', '4');
    const png = corpusFiles().find((f) => f.name === 'lena-24bit-raw.sun').png;
    await feed([png], 1);
    const text = await page.locator('article .message').textContent();
    assert.match(text, /Cannot make a raster file: .*depth 4 holds 16/);
  });

  test('says what is wrong with hostile files, without hanging, in bounded memory', async () => {
    const files = hostileFiles();
    await openPage();
    await feed(files.map(({ name, buffer }) => ({ name, mimeType: 'application/octet-stream', buffer })), files.length);
    for (const file of files) {
      const card = await page.evaluate((name) => {
        const c = window.sunrasPage.files.find((f) => f.dataset.name === name);
        return { state: c.dataset.state, message: c.querySelector('.message, .warning')?.textContent || '' };
      }, file.name);
      assert.equal(card.state, file.state, `${file.name}: ${card.message}`);
      assert.match(card.message, file.says, file.name);
      if (file.state === 'error') assert.ok(card.message.startsWith(`Cannot read ${file.name}: `), card.message);
    }
    // The cut file shows the rows it has, the rest black.
    assert.deepEqual(await canvasColors('cut-in-half.ras', 0, 32), { '200,200,200,255': 64 * 32 });
    assert.deepEqual(await canvasColors('cut-in-half.ras', 32, 64), { '0,0,0,255': 64 * 32 });
    await page.screenshot({ path: join(artifacts, 'web-page-hostile.png'), fullPage: true });
    // The page's worker, which decoded them: its module stayed small too.
    const workers = page.workers();
    assert.equal(workers.length, 1);
    const workerMemory = await workers[0].evaluate(async () => (await import('./sunras.js')).memoryInUse());
    assert.ok(workerMemory <= 256 * 1024 * 1024, `the worker's module grew to ${workerMemory} bytes`);
    // The same files decoded on the page's own thread: the module's memory
    // stays bounded (the claims are refused before anything is allocated).
    const memory = await page.evaluate(async (list) => {
      const sunras = await import('./sunras.js');
      for (const bytes of list) await sunras.decode(Uint8Array.from(bytes)).catch(() => {});
      return sunras.memoryInUse();
    }, files.map((f) => [...f.buffer]));
    assert.ok(memory <= 256 * 1024 * 1024, `the module grew to ${memory} bytes`);
  });

  test('says when a picture is too big to hold, and reads the next file', needsCorpus, async () => {
    await openPage();
    await feed([{ name: 'huge.ras', mimeType: 'application/octet-stream', buffer: hugeBilevel(40000, 40000) },
                { name: 'gray.ras', mimeType: 'application/octet-stream',
                  buffer: readFileSync(corpusFiles().find((f) => f.name === 'gray.ras').path) }], 2);
    const cards = await page.evaluate(() => window.sunrasPage.files.map((c) => [c.dataset.state, c.querySelector('.message')?.textContent]));
    assert.deepEqual(cards, [['error', 'Cannot read huge.ras: not enough memory for the 40000 x 40000 picture (6400000000 bytes of RGBA)'],
                             ['decoded', undefined]]);
    // The worker whose module grew for it was let go: the one that read the
    // next file is small.
    const memory = await Promise.all(page.workers().map((w) => w.evaluate(async () => (await import('./sunras.js')).memoryInUse())));
    assert.equal(memory.length, 1, `workers: ${memory}`);
    assert.ok(memory[0] <= 64 * 1024 * 1024, `the worker holds ${memory[0]} bytes`);
  });

  test('stops its server with the process that started it, even one ended by a signal', async () => {
    const helper = new URL('./browser.js', import.meta.url).href;
    const child = spawn(process.execPath, ['--input-type=module', '-e',
      `const { startServer } = await import(${JSON.stringify(helper)});
       console.log((await startServer()).pid);
       setInterval(() => {}, 1000);`], { stdio: ['ignore', 'pipe', 'inherit'] });
    const [line] = await once(child.stdout, 'data');
    const pid = Number(String(line).trim());
    // Gone, or a zombie no one has reaped yet.
    const gone = () => {
      try {
        return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '')[0] === 'Z';
      } catch {
        return true;
      }
    };
    assert.equal(gone(), false, 'the server did not start');
    child.kill('SIGTERM');
    const [, signal] = await once(child, 'exit');
    assert.equal(signal, 'SIGTERM');
    for (let i = 0; i < 50 && !gone(); ++i) await sleep(100);
    assert.equal(gone(), true, `the server ${pid} outlived the process that started it`);
  });
});
