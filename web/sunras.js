// sunras: Sun raster files in JavaScript, through the filter compiled to
// WebAssembly (dist/sunras-module.mjs and .wasm). The same module runs in
// Node, in a page and in a Web Worker; nothing leaves the machine.
//
//   describe(bytes)                    -> info (the fields of `sunras info --json`)
//   decode(bytes, {onProgress})        -> {width, height, data, info, warnings}
//   encode(imageData, {depth, rle})    -> Uint8Array, a raster file
//   decodeBitmap(bytes, {onProgress})  -> {width, height, bitmap, info, warnings}
//   decodeInWorker(bytes, {onProgress}) the same decode off the page's thread
//   encodeInWorker(picture, {depth, rle}) the same encode off the page's thread
//
// Every function returns a promise (the module loads once, on first use).
// Failures are SunrasError subclasses carrying the filter's status.
import createSunrasModule from './dist/sunras-module.mjs';

const isNode = typeof process === 'object' && !!process.versions && !!process.versions.node;

/** A failure of the filter or of the host code around it. */
export class SunrasError extends Error {
  constructor(message, status = null) {
    super(message);
    this.name = new.target.name;
    /** The filter's status code (host/records.h), or the host's; null when none was called. */
    this.status = status;
  }
}
/** Not a raster file, or one that cannot be read (a header that claims too much, no rows). */
export class FormatError extends SunrasError {}
/** The picture cannot be written at that depth without losing colors. */
export class ConversionError extends SunrasError {}
/** The filter could not write the file. */
export class SaveError extends SunrasError {}
/** Not enough memory for the picture. */
export class OutOfMemoryError extends SunrasError {}

const errorClasses = { format: FormatError, conversion: ConversionError, save: SaveError, memory: OutOfMemoryError };

/** The error of a failure as the module or a worker reports it: {kind, message, status}. */
export function errorOf(failure) {
  const Class = errorClasses[failure.kind] || SunrasError;
  return new Class(failure.message, failure.status ?? null);
}

/** The failure of an error, as errorOf takes it (a worker's answer): anything else thrown is a format failure. */
export function failureOf(error) {
  if (!(error instanceof SunrasError)) return { kind: 'format', message: String(error), status: null };
  const kind = Object.keys(errorClasses).find((name) => errorClasses[name] === error.constructor);
  return { kind, message: error.message, status: error.status };
}

let modulePromise = null;
// Where the rows of the decode under way go (the module calls onRow), and
// where in the module's memory they are decoded in place (rowSpace: 0 for
// none).
let rowHandler = null;
let rowPlacer = null;

async function moduleOptions() {
  const options = {
    onRow: (rowIndex, pointer, rowBytes, height) => rowHandler(rowIndex, pointer, rowBytes, height),
    rowSpace: (rowIndex, rowBytes, height) => (rowPlacer ? rowPlacer(rowIndex, rowBytes, height) : 0),
  };
  if (isNode) {
    // Node reads the wasm file itself: the loader would fetch a file: URL.
    const { readFile } = await import('node:fs/promises');
    options.wasmBinary = await readFile(new URL('./dist/sunras-module.wasm', import.meta.url));
  }
  return options;
}

function loadModule() {
  if (!modulePromise) modulePromise = moduleOptions().then(createSunrasModule);
  return modulePromise;
}

let fileCount = 0;

// Runs body with bytes as a file of the module's memory file system (the
// bytes are handed over, not copied), removed after.
function withInputFile(module, bytes, body) {
  const path = `/input-${++fileCount}.ras`;
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  module.FS.writeFile(path, data, { canOwn: true });
  try {
    return body(path);
  } finally {
    module.FS.unlink(path);
  }
}

function withCString(module, text, body) {
  const size = module.lengthBytesUTF8(text) + 1;
  const pointer = module._malloc(size);
  module.stringToUTF8(text, pointer, size);
  try {
    return body(pointer);
  } finally {
    module._free(pointer);
  }
}

function parsed(module, pointer) {
  const result = JSON.parse(module.UTF8ToString(pointer));
  if (result.error) throw errorOf(result.error);
  return result;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('expected the bytes of a file: Uint8Array, ArrayBuffer or a typed array');
}

/** The header fields and completeness of a raster file. */
export async function describe(bytes) {
  const module = await loadModule();
  return withInputFile(module, asBytes(bytes), (path) =>
    withCString(module, path, (cPath) => parsed(module, module._sunras_describe(cPath)).info));
}

// Rows between two progress reports.
const ProgressRows = 64;

const padCodes = { auto: 0, first: 1, last: 2 };

// The most memory the module may grow to (-sMAXIMUM_MEMORY).
const ModuleMemoryBytes = 2 ** 31;

// maxSize as the module takes it: [width, height], [0, 0] for none.
function boundOf(maxSize) {
  if (maxSize === undefined || maxSize === null) return [0, 0];
  const bound = typeof maxSize === 'number' ? [maxSize, maxSize] : Array.from(maxSize ?? []);
  if (bound.length !== 2 || !bound.every((side) => Number.isInteger(side) && side >= 1 && side <= 65535))
    throw new RangeError('maxSize is a side or a [width, height] of 1 to 65535 pixels');
  return bound;
}

// Decodes bytes, handing each RGBA row to takeRow(module, rowIndex,
// pointer, rowBytes, height) while the row is in the module's memory; the
// result's width, height, info, warnings and padNote. takeRow returns false
// when there is no room for the picture: the decode stops, and fails with
// an OutOfMemoryError. placeRow(module, rowIndex, rowBytes, height), when
// given, is where in the module's memory row rowIndex should be decoded (0:
// nowhere; takeRow is then handed that place). Nothing thrown may cross the
// module's code, which would be left without its cleanup (the picture's
// memory kept): nothing may be thrown from takeRow or placeRow, and what
// onProgress throws stops the decode as a refused row does, and is thrown
// once the module has let go of everything.
async function decodeRows(bytes, { onProgress, pad = 'auto', alpha = false, maxSize }, takeRow, placeRow = null) {
  if (!(pad in padCodes)) throw new RangeError("pad is 'auto', 'first' or 'last'");
  if (alpha && pad === 'auto') throw new RangeError("alpha needs pad 'first' or 'last'");
  const padCode = padCodes[pad] | (alpha ? 4 : 0);
  const [maxWidth, maxHeight] = boundOf(maxSize);
  const module = await loadModule();
  return withInputFile(module, asBytes(bytes), (path) =>
    withCString(module, path, (cPath) => {
      let refused = null;
      let thrown = null;
      rowHandler = (rowIndex, pointer, rowBytes, height) => {
        if (!takeRow(module, rowIndex, pointer, rowBytes, height)) {
          refused = { width: rowBytes / 4, height };
          return false;
        }
        if (onProgress && ((rowIndex + 1) % ProgressRows === 0 || rowIndex + 1 === height)) {
          try {
            onProgress(rowIndex + 1, height);
          } catch (error) {
            thrown = { error };
            return false;
          }
        }
        return true;
      };
      if (placeRow) rowPlacer = (rowIndex, rowBytes, height) => placeRow(module, rowIndex, rowBytes, height);
      try {
        const text = module._sunras_decode(cPath, padCode, maxWidth, maxHeight);
        if (thrown) throw thrown.error;
        if (refused)
          throw new OutOfMemoryError(`not enough memory for the ${refused.width} x ${refused.height} picture ` +
                                     `(${refused.width * refused.height * 4} bytes of RGBA)`, null);
        const { width, height, info, warnings, padNote } = parsed(module, text);
        return { width, height, info, warnings, padNote };
      } finally {
        rowHandler = null;
        rowPlacer = null;
      }
    }));
}

/**
 * Decodes a raster file into RGBA pixels (as ImageData holds them). A file
 * cut short decodes too: its missing rows are zero and a warning says where
 * the data ends. onProgress(rowsDone, height) every few rows. pad: which
 * byte of a 32-bit pixel is the pad, 'auto' (found in the picture, as the
 * sunras tool finds it), 'first' or 'last'; alpha: that byte is alpha.
 * padNote: where the pad byte found was a guess, the guess in words (also
 * among the warnings, with the options that choose); else null. maxSize: a
 * thumbnail no larger than this, a side (128) or [width, height], the
 * aspect kept and never larger than the picture, each pixel the average of
 * those it covers, made while the rows are decoded (memory bounded by the
 * thumbnail and a few rows, whatever the header claims).
 */
export async function decode(bytes, options = {}) {
  let data = null;
  const result = await decodeRows(bytes, options, (module, rowIndex, pointer, rowBytes, height) => {
    if (!data) {
      try {
        data = new Uint8ClampedArray(rowBytes * height);
      } catch {
        return false;  // more than an array holds, or than there is memory for
      }
    }
    data.set(module.HEAPU8.subarray(pointer, pointer + rowBytes), rowIndex * rowBytes);
    return true;
  });
  return { ...result, data };
}

/**
 * Decodes a raster file into an ImageBitmap (browsers and workers: where
 * createImageBitmap is), for a canvas to show: the rows gather in the
 * module's memory, which the bitmap is made from, so that no JavaScript
 * copy of the pixels is made. Options as for decode; the result as decode's
 * with bitmap in place of data.
 */
export async function decodeBitmap(bytes, options = {}) {
  let module = null;
  let pixels = 0;
  // The picture's block, taken at the first row; the rows are decoded in
  // place there (else copied there).
  const gather = (rowsModule, rowBytes, height) => {
    module = rowsModule;
    if (!pixels) {
      const size = rowBytes * height;
      if (size > ModuleMemoryBytes || !(pixels = module._malloc(size))) return false;
    }
    return true;
  };
  try {
    const result = await decodeRows(bytes, options, (rowsModule, rowIndex, pointer, rowBytes, height) => {
      if (!gather(rowsModule, rowBytes, height)) return false;
      const place = pixels + rowIndex * rowBytes;
      if (pointer !== place) module.HEAPU8.copyWithin(place, pointer, pointer + rowBytes);
      return true;
    }, (rowsModule, rowIndex, rowBytes, height) => (gather(rowsModule, rowBytes, height) ? pixels + rowIndex * rowBytes : 0));
    const { width, height } = result;
    const view = new Uint8ClampedArray(module.HEAPU8.buffer, pixels, width * height * 4);
    const bitmap = await createImageBitmap(new ImageData(view, width, height),
                                           { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    return { ...result, bitmap };
  } finally {
    if (pixels) module._free(pixels);
  }
}

// Refuses a depth encode does not write (RangeError).
function checkDepth(depth) {
  if (![0, 1, 4, 8, 24, 32].includes(depth)) throw new RangeError('depth is 1, 4, 8, 24 or 32');
}

// Refuses a picture encode cannot take (TypeError) or a depth it does not
// write (RangeError). withPixels: the picture is {width, height, data}.
function checkEncode({ width, height, data }, depth, withPixels = true) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0)
    throw new TypeError('the picture needs a width and a height of at least 1');
  if (withPixels && (!data || data.length !== width * height * 4))
    throw new TypeError('the picture needs width * height * 4 bytes of RGBA data');
  checkDepth(depth);
}

/**
 * A raster file of an RGBA picture ({width, height, data}, as ImageData).
 * depth: 1, 4, 8, 24 or 32, or 0/undefined for the smallest of 1, 8 and 24
 * that holds the picture exactly (1 black and white, 8 up to 256 colors),
 * 32 where it has transparency, as the sunras tool chooses; rle:
 * run-length coded (type 2). A depth that would lose colors is refused with
 * a ConversionError naming the depth that would hold the picture.
 */
export async function encode(imageData, { depth = 0, rle = false } = {}) {
  checkEncode(imageData, depth);
  const { width, height, data } = imageData;
  const module = await loadModule();
  const pixels = module._malloc(data.length);
  if (!pixels) throw new OutOfMemoryError('not enough memory to encode it', -1);
  const path = `/output-${++fileCount}.ras`;
  try {
    module.HEAPU8.set(data, pixels);
    withCString(module, path, (cPath) =>
      parsed(module, module._sunras_encode(pixels, width, height, depth, rle ? 1 : 0, cPath)));
    return module.FS.readFile(path);
  } finally {
    module._free(pixels);
    if (module.FS.analyzePath(path).exists) module.FS.unlink(path);
  }
}

let worker = null;
let requests = 0;
const pending = new Map();

// A module's memory never shrinks: a worker whose module grew past this
// for a very large picture (a 4000 x 4000 24-bit one takes ~130 MB: the
// filter's picture and the RGBA rows) is let go once idle, and the next
// decode starts a new one.
const WorkerMemoryKept = 192 * 1024 * 1024;

function startWorker() {
  const started = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker = started;
  started.onmessage = ({ data: message }) => {
    const request = pending.get(message.id);
    if (!request) return;
    if (message.progress) {
      if (request.onProgress) request.onProgress(message.progress[0], message.progress[1]);
      return;
    }
    pending.delete(message.id);
    if (message.memory > WorkerMemoryKept && pending.size === 0 && worker === started) {
      started.terminate();
      worker = null;
    }
    if (message.error) request.reject(errorOf(message.error));
    else request.resolve(message.result);
  };
  worker.onerror = (event) => {
    for (const request of pending.values()) request.reject(new SunrasError(event.message || 'the decoder stopped'));
    pending.clear();
    worker = null;
  };
}

/**
 * decode in a Web Worker (browsers): the page's thread stays free while a
 * big file decodes; onProgress(rowsDone, height) as rows come. transfer:
 * hand the bytes' buffer to the worker instead of copying it (it is then
 * empty here). bitmap: the result holds an ImageBitmap of the pixels, made
 * in the worker (a canvas's 'bitmaprenderer' context shows it without a
 * copy), and then, with pixels false, no data (decodeBitmap's way, the
 * faster). pad and alpha as for decode. Where there are no workers (Node),
 * the same as decode.
 */
export function decodeInWorker(bytes, { onProgress, transfer = false, bitmap = false, pixels = true, pad = 'auto', alpha = false, maxSize } = {}) {
  if (typeof Worker === 'undefined') return decode(bytes, { onProgress, pad, alpha, maxSize });
  if (!bitmap && !pixels) throw new RangeError('pixels false needs bitmap true');
  const data = asBytes(bytes);
  return askWorker({ decode: { bytes: data, bitmap, pixels, pad, alpha, maxSize } }, transfer ? [data.buffer] : [], onProgress);
}

/**
 * encode in a Web Worker (browsers), so that the page's thread stays free
 * while a big picture is looked over and written. picture: as for encode,
 * or an ImageBitmap, or a Blob (a File) of a picture the browser decodes,
 * its pixels read in the worker (without color conversion, as
 * createImageBitmap's colorSpaceConversion 'none'). transfer: hand the
 * picture's buffer (or the bitmap) over instead of copying it. Where there
 * are no workers (Node), the same as encode.
 */
export function encodeInWorker(picture, { depth = 0, rle = false, transfer = false } = {}) {
  if (typeof Worker === 'undefined') return encode(picture, { depth, rle });
  const isBitmap = typeof ImageBitmap !== 'undefined' && picture instanceof ImageBitmap;
  const isFile = typeof Blob !== 'undefined' && picture instanceof Blob;
  if (isFile) {
    checkDepth(depth);
    return askWorker({ encode: { picture, depth, rle } }, []);
  }
  checkEncode(picture, depth, !isBitmap);
  const { width, height, data } = picture;
  const sent = isBitmap ? picture : { width, height, data };
  const transfers = transfer ? [isBitmap ? picture : data.buffer] : [];
  return askWorker({ encode: { picture: sent, depth, rle } }, transfers);
}

// Sends the worker a request; its answer settles the promise.
function askWorker(request, transfers, onProgress = null) {
  if (!worker) startWorker();
  const id = ++requests;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onProgress });
    worker.postMessage({ id, ...request }, transfers);
  });
}

/** The bytes of memory the module holds on this thread (it grows as pictures need, up to 2 GB). */
export async function memoryInUse() {
  const module = await loadModule();
  return module.HEAPU8.length;
}
