// What the package and page tests share: the corpus of real files (and
// whether it is there), and raster files the tests make.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { projectDir } from './browser.js';

export const MAGIC = 0x59a66a95;

// The corpus beside the project (or SUNRAS_CORPUS_DIR). Without it, the
// tests that need it are skipped, each saying so: pass needsCorpus as the
// options of such a test.
export const corpusDir = process.env.SUNRAS_CORPUS_DIR || join(projectDir, '..', 'shared', 'corpus');
export const needsCorpus = existsSync(corpusDir) ? {} : { skip: `needs the corpus, no folder ${corpusDir}` };
export const corpus = (name) => readFileSync(join(corpusDir, name));

// Every raster file of the corpus with the PNG beside it.
export function corpusFiles() {
  const files = [];
  for (const folder of readdirSync(corpusDir, { withFileTypes: true })) {
    if (!folder.isDirectory()) continue;
    for (const name of readdirSync(join(corpusDir, folder.name)).sort()) {
      const png = join(corpusDir, folder.name, name.replace(/\.[^.]+$/, '.png'));
      if (!name.endsWith('.png') && existsSync(png)) files.push({ name, path: join(corpusDir, folder.name, name), png });
    }
  }
  return files;
}

// A raster header: width, height, depth, type, map type, map length, length.
export function header(width, height, depth, type = 1, mapType = 0, mapLength = 0, length = 0) {
  const bytes = Buffer.alloc(32);
  [MAGIC, width, height, depth, length, type, mapType, mapLength].forEach((word, i) => bytes.writeUInt32BE(word >>> 0, i * 4));
  return bytes;
}

// A run-length coded bilevel file of width x height pixels, all black:
// runs of 256 bytes (80 ff 00), a small file for a large picture.
export function hugeBilevel(width, height) {
  const runs = Math.ceil((Math.ceil(width / 16) * 2 * height) / 256);
  const bytes = Buffer.alloc(32 + runs * 3);
  header(width, height, 1, 2).copy(bytes);
  for (let i = 0; i < runs; ++i) bytes.set([0x80, 0xff, 0x00], 32 + i * 3);
  return bytes;
}

// A run-length coded bilevel file of width x height pixels: its top half
// black (ones), the rest white.
export function halfBlack(width, height) {
  const line = Math.ceil(width / 16) * 2;
  const runsOf = (value, count) => {
    const whole = Math.floor(count / 256);
    const bytes = Buffer.alloc(whole * 3 + (count % 256), value);
    for (let i = 0; i < whole; ++i) bytes.set([0x80, 0xff, value], i * 3);
    return bytes;
  };
  const black = Math.floor(height / 2) * line;
  const stream = Buffer.concat([runsOf(0xff, black), runsOf(0, height * line - black)]);
  return Buffer.concat([header(width, height, 1, 2, 0, 0, stream.length), stream]);
}
