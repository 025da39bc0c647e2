// The Web Worker of decodeInWorker and encodeInWorker (sunras.js). A
// decode request's bytes are decoded, with progress posted back, then the
// picture is (its pixels transferred, not copied; with an ImageBitmap of
// them when asked, made here so that the page's thread need not copy them
// onto a canvas; the bitmap alone when the pixels are not wanted). An
// encode request's picture (RGBA pixels, or a bitmap or a picture file
// whose pixels are read here) becomes the bytes of a raster file. A failure comes back as {kind,
// message, status}; every answer carries the memory the module holds
// (sunras.js lets a worker whose module grew large go).
import { decode, decodeBitmap, encode, failureOf, memoryInUse } from './sunras.js';

// The pixels of an encode request: as sent, or read from a bitmap, or
// from the picture file a Blob holds (decoded here, as the page decodes
// pictures: no color conversion, alpha kept apart).
async function pixelsOf(picture) {
  if (picture instanceof Blob)
    picture = await createImageBitmap(picture, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  if (!(picture instanceof ImageBitmap)) return picture;
  const context = new OffscreenCanvas(picture.width, picture.height).getContext('2d', { willReadFrequently: true });
  context.drawImage(picture, 0, 0);
  picture.close();
  return context.getImageData(0, 0, context.canvas.width, context.canvas.height);
}

async function decodeRequest(id, { bytes, bitmap, pixels, pad, alpha, maxSize }) {
  let lastPost = 0;
  const onProgress = (done, height) => {
    const now = performance.now();
    if (now - lastPost < 50 && done < height) return;
    lastPost = now;
    self.postMessage({ id, progress: [done, height] });
  };
  let result;
  if (pixels) {
    result = await decode(bytes, { onProgress, pad, alpha, maxSize });
    if (bitmap) result.bitmap = await createImageBitmap(new ImageData(result.data, result.width, result.height));
  } else {
    result = await decodeBitmap(bytes, { onProgress, pad, alpha, maxSize });
  }
  return [result, [result.data?.buffer, result.bitmap].filter(Boolean)];
}

async function encodeRequest({ picture, depth, rle }) {
  const result = await encode(await pixelsOf(picture), { depth, rle });
  return [result, [result.buffer]];
}

self.onmessage = async ({ data: message }) => {
  const { id } = message;
  try {
    const [result, transfers] = message.encode ? await encodeRequest(message.encode) : await decodeRequest(id, message.decode);
    self.postMessage({ id, result, memory: await memoryInUse() }, transfers);
  } catch (error) {
    self.postMessage({ id, memory: await memoryInUse(), error: failureOf(error) });
  }
};
