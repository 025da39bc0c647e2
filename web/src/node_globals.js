// Put before the generated loader (--extern-pre-js): under Node the loader
// of this emscripten release reads the wasm file with require and
// __dirname, which an ES module does not have.
var require, __dirname;
if (typeof process == 'object' && process.versions && process.versions.node) {
  const { createRequire } = await import('module');
  require = createRequire(import.meta.url);
  __dirname = require('path').dirname(require('url').fileURLToPath(import.meta.url));
}
