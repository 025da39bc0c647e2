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
  const header = Buffer.alloc(32);
  [0x59a66a95, width, height, 1, stream.length, 2, 0, 0].forEach((word, i) => header.writeUInt32BE(word, i * 4));
  return Buffer.concat([header, stream]);
}
