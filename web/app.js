// The page: raster files opened or dropped are decoded in a worker and
// shown on a canvas with their header fields and completeness; pictures the
// browser decodes (PNG, JPEG, GIF, WebP...) become raster files.
import { decodeInWorker, describe, encodeInWorker, FormatError, SunrasError } from './sunras.js';

// The filter's status for a file without raster magic, and the header's size.
const NoRasterMagic = -9;
const RasterHeaderBytes = 32;

const $ = (selector) => document.querySelector(selector);
const results = $('#results');
const summary = $('#summary tbody');
const status = $('#status');

// For tests and the benchmark: every file handled, and a promise of the
// work still going on.
const page = { files: [], busy: Promise.resolve() };
window.sunrasPage = page;

function element(tag, properties = {}, children = []) {
  const node = Object.assign(document.createElement(tag), properties);
  for (const child of children) node.append(child);
  return node;
}

function bytesText(count) {
  if (count < 1024) return `${count} bytes`;
  if (count < 1024 * 1024) return `${(count / 1024).toFixed(1)} KB`;
  return `${(count / 1024 / 1024).toFixed(1)} MB`;
}

function summaryRow(name, size) {
  const cells = [name, bytesText(size), '', '', '', 'reading…'].map((text) => element('td', { textContent: text }));
  const row = element('tr', {}, cells);
  summary.append(row);
  return cells;
}

function fieldList(info) {
  const fields = [
    ['size', `${info.width} × ${info.height} pixels`],
    ['depth', `${info.depth} bits`],
    ['type', `${info.type} (${info.type_name})`],
    ['color map', `type ${info.map_type} (${info.map_type_name}), ${info.map_length} bytes`],
    ['palette entries', String(info.palette_entries)],
    ['compression', info.compression],
    ['bytes in memory', String(info.bytes_in_memory)],
    ['row fill byte', info.row_fill_byte ? 'yes' : 'no'],
  ];
  if (info.pad_layout !== null) fields.push(['pad byte', `${info.pad_layout} (taken as ${info.pad_lane})`]);
  fields.push(['completeness', info.completeness]);
  const list = element('dl');
  for (const [term, value] of fields) list.append(element('dt', { textContent: term }), element('dd', { textContent: value }));
  return list;
}

function downloadButton(label, makeBlob, fileName) {
  return element('button', {
    type: 'button',
    textContent: label,
    onclick: async () => {
      const blob = await makeBlob();
      const link = element('a', { href: URL.createObjectURL(blob), download: fileName });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    },
  });
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, '') || name;
}

// The readings of a 32-bit pixel's pad byte the page offers: found in the
// picture, or named, as pad or as alpha (decode's pad and alpha).
const padReadings = [
  ['auto', 'as found in the picture', { pad: 'auto' }],
  ['last', 'the last byte, a pad', { pad: 'last' }],
  ['first', 'the first byte, a pad', { pad: 'first' }],
  ['first-alpha', 'the first byte, alpha', { pad: 'first', alpha: true }],
  ['last-alpha', 'the last byte, alpha', { pad: 'last', alpha: true }],
];

// The picture on a canvas with its fields, notes and download button.
function rasterView(file, picture) {
  const { width, height, info, warnings, padNote } = picture;
  const view = element('div', { className: 'view' });
  const canvas = element('canvas', { width, height });
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', `${file.name}, ${width} by ${height} pixels`);
  // The worker's bitmap goes onto the canvas without a copy on this thread.
  canvas.getContext('bitmaprenderer').transferFromImageBitmap(picture.bitmap);
  view.append(canvas, fieldList(info));
  if (!info.complete && info.width > 0 && info.height > 0)
    view.append(element('p', { className: 'warning', textContent: `Incomplete file: ${info.completeness}; the missing rows are black.` }));
  if (padNote)
    view.append(element('p', { className: 'warning', textContent: `Note: ${padNote}. The pad byte choice above reads it another way.` }));
  // The rest, less those said above (the package's words for the pad guess
  // name its own options).
  for (const warning of warnings.filter((w) => w !== info.completeness && !(padNote && w.startsWith(padNote))))
    view.append(element('p', { className: 'warning', textContent: `Note: ${warning}.` }));
  view.append(downloadButton('Download as PNG', () => new Promise((resolve) => canvas.toBlob(resolve, 'image/png')),
                             `${baseName(file.name)}.png`));
  return view;
}

function decodeForPage(bytes, progress, reading = {}) {
  return decodeInWorker(bytes, {
    transfer: true,
    bitmap: true,
    pixels: false,
    ...reading,
    onProgress: (done, height) => { progress.max = height; progress.value = done; },
  });
}

// A 32-bit file's choice of pad byte: the file decoded again as chosen.
function padChoice(card, file) {
  const select = element('select', { id: `pad-${page.files.length}` });
  for (const [value, label] of padReadings) select.append(element('option', { value, textContent: label }));
  select.addEventListener('change', async () => {
    const reading = padReadings.find(([value]) => value === select.value)[2];
    const progress = element('progress', { max: 1, value: 0 });
    progress.setAttribute('aria-label', `decoding ${file.name} again`);
    card.dataset.state = 'pending';
    card.querySelector('.view').before(progress);
    try {
      const picture = await decodeForPage(new Uint8Array(await file.arrayBuffer()), progress, reading);
      card.querySelector('.view').replaceWith(rasterView(file, picture));
      card.dataset.state = 'decoded';
    } catch (error) {
      card.querySelector('.view').append(element('p', { className: 'message', role: 'alert',
                                                        textContent: `Cannot read ${file.name} that way: ${error.message}.` }));
      card.dataset.state = 'error';
    } finally {
      progress.remove();
    }
  });
  return element('p', { className: 'pad-choice' },
                 [element('label', { htmlFor: select.id, textContent: 'Pad byte of each pixel: ' }), select]);
}

function showRaster(card, cells, file, picture) {
  const { info } = picture;
  if (info.depth === 32) card.append(padChoice(card, file));
  card.append(rasterView(file, picture));
  cells[2].textContent = `${info.depth}`;
  cells[3].textContent = `${info.type} (${info.type_name})`;
  cells[4].textContent = info.map_type_name;
  cells[5].textContent = info.completeness;
  cells[5].className = info.complete ? '' : 'warn';
  card.dataset.state = 'decoded';
}

function showFailure(card, cells, text) {
  card.append(element('p', { className: 'message', textContent: text, role: 'alert' }));
  cells[5].textContent = text;
  cells[5].className = 'bad';
  card.dataset.state = 'error';
}

async function decodedPicture(file) {
  try {
    return await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    return null;
  }
}

function encodeOptions() {
  return { depth: Number($('#depth').value), rle: $('#rle').checked };
}

// A picture the browser decoded, turned into a raster file with the depth
// and coding chosen; again with other choices on request.
async function showPicture(card, cells, file, bitmap) {
  // The bitmap is shown; each conversion decodes the file again in the
  // worker, so that this thread never holds the pixels.
  const { width, height } = bitmap;
  const canvas = element('canvas', { width, height });
  canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
  const output = element('div');
  cells[2].textContent = '—';
  cells[3].textContent = file.type || 'picture';
  cells[4].textContent = '—';
  const convert = async () => {
    output.replaceChildren();
    const options = encodeOptions();
    try {
      const bytes = await encodeInWorker(file, options);
      const info = await describe(bytes);
      const name = `${baseName(file.name)}.ras`;
      output.append(element('p', { textContent: `Raster file: ${name}, ${bytesText(bytes.length)}` }), fieldList(info),
                    downloadButton(`Download ${name}`, async () => new Blob([bytes], { type: 'image/x-sun-raster' }), name));
      cells[5].textContent = `converted: depth ${info.depth}, ${info.type_name}`;
      cells[5].className = '';
      card.dataset.state = 'encoded';
      card.rasterBytes = bytes;
    } catch (error) {
      const text = error instanceof SunrasError ? `Cannot make a raster file: ${error.message}` : String(error);
      output.append(element('p', { className: 'message', textContent: text, role: 'alert' }));
      cells[5].textContent = text;
      cells[5].className = 'bad';
      card.dataset.state = 'error';
    }
  };
  card.append(canvas, element('p', { textContent: `A picture of ${width} × ${height} pixels.` }),
              element('button', { type: 'button', textContent: 'Make a raster file with the chosen depth', onclick: convert }),
              output);
  await convert();
}

async function handleFile(file) {
  const card = element('article', {}, [element('h3', { textContent: file.name })]);
  card.dataset.state = 'pending';
  card.dataset.name = file.name;
  const cells = summaryRow(file.name, file.size);
  const progress = element('progress', { max: 1, value: 0 });
  progress.setAttribute('aria-label', `decoding ${file.name}`);
  card.append(progress);
  results.append(card);
  page.files.push(card);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    try {
      showRaster(card, cells, file, await decodeForPage(bytes, progress));
    } catch (error) {
      if (!(error instanceof FormatError)) throw error;
      // No raster magic (or too short to hold it): maybe a picture the
      // browser decodes. A raster file the filter refused says why.
      const noRaster = error.status === NoRasterMagic || file.size < RasterHeaderBytes;
      const bitmap = noRaster ? await decodedPicture(file) : null;
      if (bitmap) await showPicture(card, cells, file, bitmap);
      else if (noRaster)
        showFailure(card, cells, `Cannot read ${file.name}: ${error.message}. Nor is it a picture this browser decodes.`);
      else showFailure(card, cells, `Cannot read ${file.name}: ${error.message}.`);
    }
  } catch (error) {
    showFailure(card, cells, `Cannot read ${file.name}: ${error.message || error}`);
  } finally {
    progress.remove();
  }
}

function handleFiles(files) {
  const list = [...files];
  if (list.length === 0) return;
  status.textContent = `Reading ${list.length} file${list.length > 1 ? 's' : ''}…`;
  page.busy = page.busy.then(async () => {
    for (const file of list) await handleFile(file);
    status.textContent = `${page.files.length} file${page.files.length > 1 ? 's' : ''} in the list.`;
  });
}

$('#files').addEventListener('change', (event) => {
  handleFiles(event.target.files);
  event.target.value = '';
});
$('#clear').addEventListener('click', () => {
  results.replaceChildren();
  summary.replaceChildren();
  page.files = [];
  status.textContent = 'The list is empty.';
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  handleFiles(event.dataTransfer.files);
});

$('#bench').addEventListener('click', async () => {
  const { runBenchmark } = await import('./bench.js');
  const section = $('#bench-results');
  section.hidden = false;
  status.textContent = 'Benchmark running…';
  await runBenchmark(section, $('#bench-files').files);
  status.textContent = 'Benchmark done.';
});
