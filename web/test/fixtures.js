// Raster files the package and page tests make.

// A run-length coded bilevel file of width x height pixels, all black:
// runs of 256 bytes (80 ff 00), a small file for a large picture.
export function hugeBilevel(width, height) {
  const runs = Math.ceil((Math.ceil(width / 16) * 2 * height) / 256);
  const bytes = Buffer.alloc(32 + runs * 3);
  [0x59a66a95, width, height, 1, 0, 2, 0, 0].forEach((word, i) => bytes.writeUInt32BE(word, i * 4));
  for (let i = 0; i < runs; ++i) bytes.set([0x80, 0xff, 0x00], 32 + i * 3);
  return bytes;
}
