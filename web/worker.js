// The Web Worker of decodeInWorker (sunras.js): decodes the bytes it is
// sent and posts back progress, then the picture (its pixels transferred,
// not copied; with an ImageBitmap of them when asked, made here so that
// the page's thread need not copy them onto a canvas; the bitmap alone
// when the pixels are not wanted) or the failure as {kind, message,
// status}; with either, the memory its module holds (sunras.js lets a
// worker whose module grew large go).
import { decode, decodeBitmap, memoryInUse, SunrasError } from './sunras.js';

const kinds = new Map([['FormatError', 'format'], ['ConversionError', 'conversion'],
                       ['SaveError', 'save'], ['OutOfMemoryError', 'memory']]);

self.onmessage = async ({ data: { id, bytes, bitmap, pixels, pad, alpha } }) => {
  let lastPost = 0;
  const onProgress = (done, height) => {
    const now = performance.now();
    if (now - lastPost < 50 && done < height) return;
    lastPost = now;
    self.postMessage({ id, progress: [done, height] });
  };
  try {
    let result;
    if (pixels) {
      result = await decode(bytes, { onProgress, pad, alpha });
      if (bitmap) result.bitmap = await createImageBitmap(new ImageData(result.data, result.width, result.height));
    } else {
      result = await decodeBitmap(bytes, { onProgress, pad, alpha });
    }
    self.postMessage({ id, result, memory: await memoryInUse() }, [result.data?.buffer, result.bitmap].filter(Boolean));
  } catch (error) {
    const known = error instanceof SunrasError;
    self.postMessage({ id, memory: await memoryInUse(),
                       error: { kind: known ? kinds.get(error.name) : 'format',
                                message: known ? error.message : String(error),
                                status: known ? error.status : null } });
  }
};
