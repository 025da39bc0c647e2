// The Web Worker of decodeInWorker (sunras.js): decodes the bytes it is
// sent and posts back progress, then the picture (its pixels transferred,
// not copied) or the failure as {kind, message, status}.
import { decode, SunrasError } from './sunras.js';

const kinds = new Map([['FormatError', 'format'], ['ConversionError', 'conversion'],
                       ['SaveError', 'save'], ['OutOfMemoryError', 'memory']]);

self.onmessage = async ({ data: { id, bytes } }) => {
  let lastPost = 0;
  const onProgress = (done, height) => {
    const now = performance.now();
    if (now - lastPost < 50 && done < height) return;
    lastPost = now;
    self.postMessage({ id, progress: [done, height] });
  };
  try {
    const result = await decode(bytes, { onProgress });
    self.postMessage({ id, result }, [result.data.buffer]);
  } catch (error) {
    const known = error instanceof SunrasError;
    self.postMessage({ id, error: { kind: known ? kinds.get(error.name) : 'format',
                                    message: known ? error.message : String(error),
                                    status: known ? error.status : null } });
  }
};
