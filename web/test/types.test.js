// The package's TypeScript declarations (sunras.d.ts) against the module:
// they name what sunras.js exports, and a program that uses the package as
// its documentation shows compiles under strict checking, while misuses the
// declarations should catch do not.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import ts from 'typescript';
import * as sunras from '../sunras.js';
import { webDir } from './browser.js';

const options = {
  strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.NodeNext,
  moduleResolution: ts.ModuleResolutionKind.NodeNext, lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'], types: [],
};

// Compiles the files (name -> text) in a folder of their own: the
// diagnostics, as "file:line: message".
function compile(files) {
  const folder = mkdtempSync(join(tmpdir(), 'sunras-types-'));
  try {
    writeFileSync(join(folder, 'package.json'), '{"type": "module"}');
    const names = Object.entries(files).map(([name, text]) => {
      writeFileSync(join(folder, name), text);
      return join(folder, name);
    });
    const program = ts.createProgram(names, options);
    return ts.getPreEmitDiagnostics(program).map((d) => {
      const where = d.file ? `${d.file.fileName.slice(folder.length + 1)}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : '';
      return `${where}: ${ts.flattenDiagnosticMessageText(d.messageText, '\n')}`;
    });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const from = JSON.stringify(join(webDir, 'sunras.js'));

describe('the TypeScript declarations', () => {
  test('declare what the module exports', () => {
    const program = ts.createProgram([join(webDir, 'sunras.d.ts')], options);
    const file = program.getSourceFile(join(webDir, 'sunras.d.ts'));
    const checker = program.getTypeChecker();
    const values = checker.getExportsOfModule(checker.getSymbolAtLocation(file))
      .filter((symbol) => symbol.flags & ts.SymbolFlags.Value).map((symbol) => symbol.name);
    assert.deepEqual(values.sort(), Object.keys(sunras).sort());
  });

  test('type a program that uses the package, and reject misuse', () => {
    const use = `import { describe, decode, decodeBitmap, decodeInWorker, encode, encodeInWorker, memoryInUse, SunrasError, FormatError,
                         ConversionError, type RasterInfo } from ${from};
      export async function use(bytes: Uint8Array): Promise<number> {
        const info: RasterInfo = await describe(new Uint8Array(bytes).buffer);
        const complete: boolean = info.complete && info.completeness === 'complete';
        const lane: 'first' | 'last' | null = info.pad_lane;
        const picture = await decode(bytes, { onProgress: (done: number, rows: number) => void (done / rows), pad: 'last' });
        const data: Uint8ClampedArray = picture.data;
        const warnings: string[] = picture.warnings;
        const file: Uint8Array = await encode({ width: picture.width, height: picture.height, data }, { depth: 8, rle: true });
        const shown = await decodeInWorker(file, { transfer: true, bitmap: true, pad: 'first', alpha: true });
        const bitmap: ImageBitmap = shown.bitmap;
        const shownOnly: ImageBitmap = (await decodeInWorker(file, { bitmap: true, pixels: false })).bitmap;
        const decoded: ImageBitmap = (await decodeBitmap(file, { onProgress: () => {} })).bitmap;
        const plain: Uint8ClampedArray = (await decodeInWorker(file)).data;
        const again: Uint8Array = await encodeInWorker(shownOnly, { depth: 24, transfer: true });
        const twice: Uint8Array = await encodeInWorker({ width: 1, height: 1, data: new Uint8ClampedArray(4) });
        const thrice: Uint8Array = await encodeInWorker(new Blob([new Uint8Array(file)]), { rle: true });
        void thrice;
        void shownOnly, decoded, plain, again, twice;
        try {
          await encode(shown, {});
        } catch (error) {
          if (error instanceof ConversionError || error instanceof FormatError) {
            const status: number | null = error.status;
            void status;
          }
          if (error instanceof SunrasError) return -1;
        }
        void complete, lane, warnings, bitmap;
        return (await memoryInUse()) + info.width;
      }\n`;
    // Each misuse in a file of its own, which the declarations must refuse;
    // all compiled at once with the program.
    const misuses = [
      `encode({ width: 1, height: 1, data: new Uint8Array(4) }, { depth: 16 })`,
      `decode(new Uint8Array(0), { pad: 'middle' })`,
      `decode('a file name')`,
      `describe(new Uint8Array(0)).then((info) => info.colour)`,
      `encode({ width: 1, data: new Uint8Array(4) })`,
      `decodeInWorker(new Uint8Array(0), { pixels: false })`,
      `decodeInWorker(new Uint8Array(0), { bitmap: true, pixels: false }).then((p) => p.data)`,
    ];
    const files = { 'use.ts': use };
    misuses.forEach((misuse, i) => {
      files[`misuse-${i}.ts`] = `import { describe, decode, decodeInWorker, encode } from ${from};
        void describe, decode, decodeInWorker, encode;
        export const x = ${misuse};\n`;
    });
    const diagnostics = compile(files);
    assert.deepEqual(diagnostics.filter((d) => d.startsWith('use.ts')), []);
    misuses.forEach((misuse, i) =>
      assert.ok(diagnostics.some((d) => d.startsWith(`misuse-${i}.ts:`)), `accepted: ${misuse}`));
  });
});
