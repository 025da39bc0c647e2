// The package in Node, as `npm install ./web` gives it: the header fields
// of known corpus files, every corpus file decoded, pictures encoded at each
// depth and read back, the lossless refusals, cut and hostile files, and the
// error classes with the filter's status.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import * as sunras from '../sunras.js';
import { projectDir, webDir } from './browser.js';
import { corpus, corpusDir, halfBlack, header, hugeBilevel, needsCorpus } from './fixtures.js';

// A picture of the given colors repeated over width x height pixels.
function picture(width, height, colors) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) data.set(colors[i % colors.length], i * 4);
  return { width, height, data };
}

describe('the package in node', () => {
  // (file, depth, type, map type, map length, palette entries, compression),
  // as the corpus's README describes the files; palette entries as `sunras
  // info` counts them (the filter's black and white or gray ramp without a map).
  const known = [
    ['sunrast-samples/4bpp.ras', 4, 1, 1, 48, 16, 'None'],
    ['sunrast-samples/gray.ras', 8, 1, 0, 0, 256, 'None'],
    ['sunrast-samples/lena-8bit-rle.sun', 8, 2, 1, 768, 256, 'Run Length'],
    ['sunrast-samples/lena-1bit-rle.sun', 1, 2, 0, 0, 2, 'Run Length'],
    ['sunrast-samples/32bpp.ras', 32, 1, 0, 0, 0, 'None'],
    ['zigimg-fixtures/sample-rgb24.ras', 24, 3, 0, 0, 0, 'None'],
    ['zigimg-fixtures/sample-xrgb32.ras', 32, 3, 0, 0, 0, 'None'],
  ];
  test('describes the header fields of known files', needsCorpus, async () => {
    for (const [name, depth, type, mapType, mapLength, entries, compression] of known) {
      const info = await sunras.describe(corpus(name));
      assert.deepEqual([info.depth, info.type, info.map_type, info.map_length, info.palette_entries, info.compression],
                       [depth, type, mapType, mapLength, entries, compression], name);
      assert.equal(info.complete, true, name);
      assert.equal(info.completeness, 'complete', name);
    }
    assert.equal((await sunras.describe(corpus('sunrast-samples/32bpp.ras'))).pad_lane, 'last');
  });

  test('decodes every corpus file to opaque RGBA of its size, as describe says', needsCorpus, async () => {
    for (const folder of readdirSync(corpusDir, { withFileTypes: true }).filter((f) => f.isDirectory())) {
      for (const name of readdirSync(join(corpusDir, folder.name)).filter((n) => /\.(ras|sun)$/.test(n))) {
        const bytes = corpus(join(folder.name, name));
        const picture = await sunras.decode(bytes);
        assert.equal(picture.data.length, picture.width * picture.height * 4, name);
        assert.ok(picture.data instanceof Uint8ClampedArray);
        assert.deepEqual(picture.info, await sunras.describe(bytes), name);
        // A last lane of one value beside a first that varies could be alpha
        // first: the decode says which it took, as the tool does.
        if (picture.info.pad_layout === 'last')
          assert.match(picture.warnings.join(), /pad layout is ambiguous.*taken as pad last \(decode with \{pad: 'last'\}/, name);
        else assert.deepEqual(picture.warnings, [], name);
      }
    }
  });

  // Without a depth, the smallest of 1, 8 and 24 that holds the picture
  // exactly, 32 with alpha (as the tool's encode chooses).
  test('encodes at each depth and coding, and reads back the same pixels', async () => {
    const cases = [
      { colors: [[0, 0, 0, 255], [255, 255, 255, 255]], depth: 0, expect: 1 },
      { colors: [[10, 10, 10, 255], [200, 200, 200, 255]], depth: 0, expect: 8 },
      { colors: [[10, 20, 30, 255], [200, 100, 0, 255], [1, 2, 3, 255]], depth: 0, expect: 8 },
      { colors: Array.from({ length: 300 }, (_, i) => [i & 255, i >> 8, 7, 255]), depth: 0, expect: 24 },
      { colors: [[10, 20, 30, 128], [200, 100, 0, 255]], depth: 0, expect: 32 },
      { colors: [[10, 20, 30, 255], [200, 100, 0, 255], [1, 2, 3, 255]], depth: 4, expect: 4 },
      { colors: [[10, 20, 30, 255], [200, 100, 0, 255]], depth: 1, expect: 1 },
      { colors: [[10, 20, 30, 255], [200, 100, 0, 255]], depth: 8, expect: 8 },
      { colors: [[10, 20, 30, 255], [200, 100, 0, 255]], depth: 32, expect: 32 },
    ];
    for (const { colors, depth, expect } of cases) {
      for (const rle of [false, true]) {
        const original = picture(37, 23, colors);  // 851 pixels
        const file = await sunras.encode(original, { depth, rle });
        const back = await sunras.decode(file);
        assert.equal(back.info.depth, expect, `depth ${depth} of ${colors.length} colors`);
        assert.equal(back.info.type, rle ? 2 : 1);
        assert.deepEqual([back.width, back.height], [37, 23]);
        assert.deepEqual(back.data, original.data, `depth ${depth}, rle ${rle}: pixels changed`);
      }
    }
  });

  test('takes the pad byte of 32-bit pixels as found, or as given', needsCorpus, async () => {
    const bytes = corpus('sunrast-samples/32bpp.ras');  // blue, green, red, pad: the last lane holds 0
    const first = (picture) => [...picture.data.subarray(0, 4)];
    const found = await sunras.decode(bytes);
    assert.deepEqual(first(await sunras.decode(bytes, { pad: 'last' })), first(found));
    assert.deepEqual((await sunras.decode(bytes, { pad: 'last' })).warnings, []);
    // The guess in words alone (the page's note), and among the warnings with the options that choose.
    assert.match(found.padNote, /^the 32-bit pad layout is ambiguous: .*; taken as pad last$/);
    assert.deepEqual(found.warnings, [`${found.padNote} (decode with {pad: 'last'} or {pad: 'first', alpha: true} to choose)`]);
    assert.equal((await sunras.decode(bytes, { pad: 'last' })).padNote, null);
    assert.equal((await sunras.decode(corpus('sunrast-samples/gray.ras'))).padNote, null);
    const [b, g, r] = [found.data[2], found.data[1], found.data[0]];
    // Pad first: the color is what lies in bytes 1 to 3, the first byte (blue) alpha where it varies.
    assert.deepEqual(first(await sunras.decode(bytes, { pad: 'first' })), [0, r, g, b]);
    assert.deepEqual(first(await sunras.decode(bytes, { pad: 'first', alpha: true })), [0, r, g, b]);
    await assert.rejects(sunras.decode(bytes, { pad: 'middle' }), RangeError);
    await assert.rejects(sunras.decode(bytes, { alpha: true }), RangeError);
  });

  test('refuses a depth that would lose colors, with the depth that would not', async () => {
    const many = picture(300, 1, Array.from({ length: 300 }, (_, i) => [i & 255, i >> 8, 7, 255]));
    await assert.rejects(sunras.encode(many, { depth: 8 }), (error) =>
      error instanceof sunras.ConversionError && error instanceof sunras.SunrasError && error.status === -1000 &&
      /more than 256 colors and depth 8 holds 256: .*24/.test(error.message));
    const translucent = picture(4, 4, [[1, 2, 3, 100]]);
    await assert.rejects(sunras.encode(translucent, { depth: 24 }), sunras.ConversionError);
    await assert.rejects(sunras.encode(translucent, { depth: 5 }), RangeError);
    await assert.rejects(sunras.encode({ width: 2, height: 2, data: new Uint8Array(3) }), TypeError);
  });

  test('decodes a cut file: its rows, the rest zero, and where the data ends', needsCorpus, async () => {
    const whole = corpus('sunrast-samples/lena-24bit-raw.sun');
    const cut = whole.subarray(0, 32 + 512 * 3 * 100 + 10);
    const picture = await sunras.decode(cut);
    assert.deepEqual(picture.warnings, ['pixel data ends in row 101 of 512, 632822 bytes missing']);
    assert.equal(picture.info.complete, false);
    assert.equal(picture.info.end_row, 101);
    const full = await sunras.decode(whole);
    assert.deepEqual(picture.data.subarray(0, 512 * 4 * 100), full.data.subarray(0, 512 * 4 * 100));
    assert.ok(picture.data.subarray(512 * 4 * 101).every((v, i) => (i % 4 === 3 ? v === 255 : v === 0)));
  });

  test('gives the filter status of files it cannot read', async () => {
    const cases = [
      [Buffer.from('not a raster file at all, but long enough for a header'), -9],
      [header(10, 10, 8).subarray(0, 16), -7],
      [header(65535, 65535, 32), null],
      [Buffer.concat([header(10, 10, 16), Buffer.alloc(400)]), -9],
    ];
    for (const [bytes, status] of cases) {
      await assert.rejects(sunras.decode(bytes), (error) => error instanceof sunras.FormatError && error.status === status,
                           `status ${status}`);
      await assert.rejects(sunras.describe(bytes), sunras.FormatError);
    }
    await assert.rejects(sunras.decode('text'), TypeError);
  });

  test('refuses a picture too big to hold as RGBA, and decodes the next file', needsCorpus, async () => {
    // 40000 x 40000 at depth 1, run-length coded: 200 MB in the filter, 6.4 GB as RGBA.
    const bytes = hugeBilevel(40000, 40000);
    assert.equal((await sunras.describe(bytes)).complete, true);
    await assert.rejects(sunras.decode(bytes), (error) => error instanceof sunras.OutOfMemoryError &&
      error.message === 'not enough memory for the 40000 x 40000 picture (6400000000 bytes of RGBA)' && error.status === null);
    const next = await sunras.decode(corpus('sunrast-samples/gray.ras'));
    assert.deepEqual([next.width, next.height], [1024, 768]);
  });

  test('an onProgress that throws: the decode lets go of its memory, then the error comes through', () => {
    // In a module of its own, whose memory has grown for one decode alone:
    // 40 throws that each kept the 1500 x 1000 24-bit picture (which the
    // filter holds whole for a run-length file) would grow it by 180 MB.
    const script = `
      import * as sunras from ${JSON.stringify(new URL('../sunras.js', import.meta.url).href)};
      const [width, height] = [1500, 1000];
      const runs = Math.ceil((width * 3 * height) / 256);
      const bytes = Buffer.alloc(32 + runs * 3);
      [0x59a66a95, width, height, 24, 0, 2, 0, 0].forEach((word, i) => bytes.writeUInt32BE(word, i * 4));
      for (let i = 0; i < runs; ++i) bytes.set([0x80, 0xff, 0x5a], 32 + i * 3);
      await sunras.decode(bytes);
      const before = await sunras.memoryInUse();
      const stop = new Error('stop');
      let passedOn = 0;
      for (let i = 0; i < 40; ++i) {
        try {
          await sunras.decode(bytes, { onProgress: (done) => { if (done > 100) throw stop; } });
        } catch (error) {
          if (error === stop) ++passedOn;
        }
      }
      const after = await sunras.memoryInUse();
      const next = await sunras.decode(bytes);
      console.log(JSON.stringify({ before, after, passedOn, next: [next.width, next.height] }));`;
    const result = JSON.parse(execFileSync('node', ['--input-type=module', '-e', script], { encoding: 'utf8' }));
    assert.equal(result.passedOn, 40, 'every throw comes through as the error thrown');
    assert.equal(result.after, result.before, 'bytes of module memory');
    assert.deepEqual(result.next, [1500, 1000]);
  });

  test('refuses to encode a side over 65535 pixels, naming it and the limit', async () => {
    for (const [width, height, says] of [[65536, 1, '65536 pixels wide'], [1, 65536, '65536 pixels tall']]) {
      await assert.rejects(sunras.encode(picture(width, height, [[1, 2, 3, 255]])), (error) =>
        error instanceof sunras.SaveError &&
        error.message === `a picture ${says} cannot be saved: a raster file holds at most 65535 pixels a side`);
    }
    assert.equal((await sunras.encode(picture(65535, 1, [[1, 2, 3, 255]]), { depth: 24 })).length, 32 + 3 * 65535 + 1);
  });

  test('a thumbnail (maxSize) is the area average, the aspect kept, never larger', needsCorpus, async () => {
    const file = corpus('sunrast-samples/gray.ras');
    const whole = await sunras.decode(file);
    const thumbnail = await sunras.decode(file, { maxSize: 128 });
    assert.deepEqual([thumbnail.width, thumbnail.height], [128, 96]);
    // Each new pixel covers 8 x 8 of the 1024 x 768 picture.
    const average = (x, y) => {
      let sum = 0;
      for (let v = 0; v < 8; ++v)
        for (let u = 0; u < 8; ++u) sum += whole.data[((y * 8 + v) * whole.width + x * 8 + u) * 4];
      return Math.floor((sum + 32) / 64);
    };
    for (const [x, y] of [[0, 0], [127, 95], [64, 31], [5, 90]]) {
      const at = (y * 128 + x) * 4;
      assert.deepEqual([...thumbnail.data.subarray(at, at + 4)], [average(x, y), average(x, y), average(x, y), 255]);
    }
    const small = await sunras.decode(file, { maxSize: [2000, 10] });
    assert.deepEqual([small.width, small.height], [13, 10]);
    const same = await sunras.decode(file, { maxSize: 4096 });
    assert.deepEqual([same.width, same.height, same.data], [whole.width, whole.height, whole.data]);
    for (const maxSize of [0, -1, 2.5, [10], [10, 0], 'big', 65536])
      await assert.rejects(sunras.decode(file, { maxSize }), RangeError, String(maxSize));
  });

  test('a thumbnail of a huge picture holds a few of its rows', () => {
    // 1.5 MB claiming 16000 x 65535 pixels: 131 MB at one bit a pixel, 4 GB
    // as RGBA; node and the module alone take about 50 MB.
    const folder = mkdtempSync(join(tmpdir(), 'sunras-thumbnail-'));
    try {
      const file = join(folder, 'huge.ras');
      writeFileSync(file, halfBlack(16000, 65535));
      const script = `import { decode } from ${JSON.stringify(new URL('../sunras.js', import.meta.url).href)};
        import { readFileSync } from 'node:fs';
        const { width, height, data } = await decode(readFileSync(process.argv[1]), { maxSize: 128 });
        const row = (y) => [...data.subarray(y * width * 4, (y + 1) * width * 4)];
        console.log(width, height, Math.max(...row(0)) === 255 && Math.min(...row(0).filter((_, i) => i % 4 !== 3)),
                    Math.min(...row(height - 1)));`;
      const report = join(folder, 'rss');
      const out = execFileSync('/usr/bin/time', ['-f', '%M', '-o', report, process.execPath, '--input-type=module',
                                                 '-e', script, file]);
      assert.equal(String(out).trim(), '31 128 0 255');
      const peak = Number(readFileSync(report, 'utf8').trim().split(/\s+/).pop()) / 1024;
      assert.ok(peak < 80, `${peak} MB`);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('installs with npm install ./web and imports as sunras', needsCorpus, () => {
    const project = mkdtempSync(join(tmpdir(), 'sunras-npm-'));
    try {
      writeFileSync(join(project, 'package.json'), '{"name": "user", "private": true, "type": "module"}');
      execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', webDir], { cwd: project, stdio: 'ignore' });
      writeFileSync(join(project, 'use.js'), `import { describe } from 'sunras';
        import { readFileSync } from 'node:fs';
        const info = await describe(readFileSync(process.argv[2]));
        console.log(info.width, info.height, info.depth);`);
      const out = execFileSync('node', ['use.js', join(corpusDir, 'sunrast-samples/gray.ras')], { cwd: project });
      assert.match(String(out), /^\d+ \d+ 8\n$/);
    } finally {
      rmSync(project, { recursive: true, force: true });
    }
  });
});
