// The viewer: CALS Type 1, CALS Type 2 and tiled G4 files decoded by the module in WebAssembly
// and drawn on a canvas, and the API that the page, scripts and tests drive it through.
//
//   import { createViewer } from './pavocals-viewer.mjs';
//   const viewer = await createViewer(canvas);
//   await viewer.open(bytesOrFile, name);    // a page, shown; { show: false } only adds it
//   viewer.view({ centre: [x, y], scale: 2 }); // image pixels, screen pixels per image pixel
//   await viewer.drawn();                     // settles once that view is drawn in full
//   viewer.viewState();                       // { centre, scale, fitted, upright, page, ... }
//
// The module runs in a Worker, this same file loaded as the worker's script: it holds the
// files' bytes and the shown page's raster, decodes, and makes the grey tiles, so that no task
// of the page's own thread waits on a decode. Below 1:1 the image is drawn from grey levels,
// each the share of white in an N x N box, made by the module's reduction per tile when a tile
// is first needed; a bounded number of tiles is kept. From 1:1 up, pixels are drawn crisp.
// Nothing leaves the page: the bytes are handed to the module's memory kernel, never to the
// network.

// Result codes of the module and the codec (pavocals.h, pavofax.h).
const FLT_SUCCESS = 1;
const FAX_INCOMPLETE = 2;
const FLT_ERR_FORMAT = -9;
const RESULT_TEXT = new Map([
  [-1, 'out of memory'], [-7, 'the file is truncated or a header record is incomplete'],
  [-9, 'not a CALS or tiled G4 file'], [-10, 'cannot open the file'],
  [-13, 'a value is out of range for this format'],
]);
const CALS_TYPE_1 = 50;
const KIND_TEXT = new Map([
  [50, 'CALS Type 1'], [130, 'CALS Type 2'], [129, 'tiled G4'],
]);

// WebInfo and WebLoad (web/pavocals_web.h): int32 fields in order, then the kind's name.
const INFO_FIELDS = ['result', 'formatCode', 'width', 'height', 'xResolution', 'yResolution',
  'viewPerspective', 'bytesPerLine'];
const INFO_NAME_BYTES = 32;
const INFO_BYTES = INFO_FIELDS.length * 4 + INFO_NAME_BYTES;
const LOAD_BYTES = 8;
// Room for the header's records as webRecords writes them (WEB_RECORDS_BYTES).
const RECORDS_BYTES = 8448;

// Grey tiles are TILE x TILE output pixels (a multiple of 8: see WEB_MAX_TILE).
const TILE = 256;
// Tiles kept, those in view included when there are more: some 10 MiB of pixels, the room for a
// zoom step or two back and forth at a full window.
const MAX_CACHED_TILES = 40;
// Box sizes used below 1:1: the largest not above 1 / scale is drawn, so that a grey tile is
// shrunk by at most a quarter and a zoom step seldom needs new tiles.
const FACTORS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192,
  256];
// Tiles asked of the worker at once: a window's worth at 1:3, and few enough that a zoom step's
// new tiles are not queued behind many of a view already left.
const MAX_IN_FLIGHT = 16;
const WEB_MAX_TILE = 1024;
const MAX_SCALE = 64;
const ZOOM_STEP = 1.25;
const PAN_STEP = 0.1; // of the window, per arrow key
const FIT_MARGIN = 0.98;
// The tab's pixel budget by default: the command's --max-pixels.
export const MAX_PIXELS = 2 ** 32;
// The module's memory can grow to this (-sMAXIMUM_MEMORY in web/CMakeLists.txt) and never
// shrinks: a raster that would not fit beside what it holds is refused before it is asked for.
const MODULE_MEMORY_LIMIT = 2 ** 31;

// Where stored pixel (x, y) is seen when the image stands upright by its view perspective
// (TIFF's Orientation codes: 1 top-left, 2 top-right, ... 8 left-bottom), as the affine map
// [a, b, c, d, e, f] of the canvas: u = a x + c y + e, v = b x + d y + f.
export function orientation(perspective, width, height) {
  switch (perspective) {
    case 2: return [-1, 0, 0, 1, width, 0];
    case 3: return [-1, 0, 0, -1, width, height];
    case 4: return [1, 0, 0, -1, 0, height];
    case 5: return [0, 1, 1, 0, 0, 0];
    case 6: return [0, 1, -1, 0, height, 0];
    case 7: return [0, -1, -1, 0, height, width];
    case 8: return [0, -1, 1, 0, 0, width];
    default: return [1, 0, 0, 1, 0, 0];
  }
}

function multiply([a1, b1, c1, d1, e1, f1], [a2, b2, c2, d2, e2, f2]) {
  // m1 after m2
  return [a1 * a2 + c1 * b2, b1 * a2 + d1 * b2, a1 * c2 + c1 * d2, b1 * c2 + d1 * d2,
    a1 * e2 + c1 * f2 + e1, b1 * e2 + d1 * f2 + f1];
}

function invert([a, b, c, d, e, f]) {
  const det = a * d - b * c;
  return [d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det];
}

function apply([a, b, c, d, e, f], x, y) {
  return [a * x + c * y + e, b * x + d * y + f];
}

export function factorFor(scale, factors = FACTORS) {
  if (scale >= 1) return 1;
  const most = 1 / scale + 1e-9;
  let factor = 1;
  for (const f of factors) if (f <= most) factor = Math.max(factor, f);
  return factor;
}

// A IIIF Image API 3.0 service's image, from its info.json: its size and its tiles' grid.
async function iiifImage(address) {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`the server answered ${response.status} for ${address}`);
  const info = await response.json();
  const tiles = info.tiles?.[0];
  const id = String(info.id ?? info['@id'] ?? address.replace(/\/info\.json$/, ''));
  if (!(info.width > 0 && info.height > 0 && tiles?.width > 0)) {
    throw new Error(`${address} is not the info.json of a IIIF image`);
  }
  return { id: id.replace(/\/$/, ''), width: info.width, height: info.height,
    tile: [tiles.width, tiles.height ?? tiles.width],
    factors: (tiles.scaleFactors ?? [1]).filter((f) => Number.isInteger(f) && f >= 1) };
}


// ---- The worker's side: the module, the files' bytes, the shown raster and its grey tiles. ----
// The page's files are one fixed list (`pavocals view` serves no other), so this same file is
// the worker's script: loaded as a Worker, it answers the page's requests below.

const inWorker = typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope;

// A file's bytes, read straight into the module's memory at `at`: a File or Blob is read as a
// stream, so that no second copy of a large file is held.
async function copyInto(m, source, at) {
  if (source instanceof Uint8Array || source instanceof ArrayBuffer) {
    m.HEAPU8.set(source instanceof Uint8Array ? source : new Uint8Array(source), at);
    return;
  }
  const reader = source.stream().getReader();
  let done = 0;
  for (;;) {
    const { value, done: finished } = await reader.read();
    if (finished) break;
    const take = Math.min(value.length, source.size - done);
    m.HEAPU8.set(take === value.length ? value : value.subarray(0, take), at + done);
    done += take;
  }
}

// Why a file whose facts are `info` is not decoded in this tab, or null: the pixel budget, and
// the room left in the module's memory (which holds `committed` bytes) for its raster.
function refusal(info, maxPixels, committed) {
  const { width, height, bytesPerLine } = info;
  if (width * height > maxPixels) {
    return `the image of ${width} x ${height} pixels is above the limit of ${maxPixels} pixels ` +
      '(max-pixels)';
  }
  const raster = bytesPerLine * height;
  if (raster > MODULE_MEMORY_LIMIT - committed) {
    return `its raster of ${Math.ceil(raster / 2 ** 20)} MiB is more than the tab can hold`;
  }
  return null;
}

// The kinds the page does not read, by their first bytes, each named with the command that
// makes a file the page reads. The command reads these (and the page's own Save PDF output).
const OTHER_KINDS = [
  ['%PDF-', 'a PDF file'], ['II*\0', 'a TIFF file'], ['MM\0*', 'a TIFF file'],
  ['\x89PNG', 'a PNG file'], ['\xff\xd8\xff', 'a JPEG file'], ['GIF8', 'a GIF file'],
  ['\0\0\0\x0cjP  ', 'a JPEG 2000 file'],
];
function otherKind(bytes, name) {
  const head = String.fromCharCode(...bytes.subarray(0, 12));
  const kind = OTHER_KINDS.find(([magic]) => head.startsWith(magic))?.[1];
  if (!kind) return null;
  const base = (name ?? 'FILE').replace(/\.[^.]*$/, '');
  return `${kind}, which the page does not read: \`pavocals convert '${name ?? 'FILE'}' ` +
    `'${base}.cal'\` makes a CALS file of its page that the page shows`;
}

function serveWorker() {
  let m = null;
  let maxPixels = MAX_PIXELS;
  const files = new Map(); // key -> { buffer, size, info }
  let shown = null; // { key, bits, info }
  let infoBlock, loadBlock, recordsBlock, rgba;

  // Runs run(name in the module's memory) with the file's bytes registered under its name, so
  // that the module opens them as a file; registered only meanwhile, so that the kernel's table
  // of buffers never fills however many pages there are.
  function withFile(key, file, run) {
    const name = `page-${key}`;
    const size = m.lengthBytesUTF8(name) + 1;
    const at = m._malloc(size);
    m.stringToUTF8(name, at, size);
    try {
      if (!m._KernMemoryRegister(at, file.buffer, file.size)) return run(0);
      return run(at);
    } finally {
      m._KernMemoryForget(at);
      m._free(at);
    }
  }

  function readInfo() {
    const words = new Int32Array(m.HEAPU8.buffer, infoBlock, INFO_FIELDS.length);
    const info = {};
    INFO_FIELDS.forEach((field, i) => { info[field] = words[i]; });
    info.formatName = m.UTF8ToString(infoBlock + INFO_FIELDS.length * 4, INFO_NAME_BYTES);
    return info;
  }

  // The facts written back as the WebInfo that webInfo filled.
  function writeInfo(info) {
    const words = new Int32Array(m.HEAPU8.buffer, infoBlock, INFO_FIELDS.length);
    INFO_FIELDS.forEach((field, i) => { words[i] = info[field]; });
    return infoBlock;
  }

  // The header's records as `pavocals info --verbose` shows them, escaped by the module: the
  // page never parses a record itself. Null when the file has none.
  function readRecords(file) {
    const length = m._webRecords(file.buffer, file.size, file.info.formatCode, recordsBlock,
      RECORDS_BYTES);
    if (length < 0) return null;
    return m.UTF8ToString(recordsBlock, length).split('\n').slice(0, -1);
  }

  // A decode of the file into a raster of its own: { bits (0 for none), result, codecResult }.
  // A PBM file is read by the command's own PBM reader.
  function load(key, file) {
    if (file.pbm) {
      const bits = m._webPbmLoad(file.buffer, file.size, writeInfo(file.info));
      return { bits, result: bits ? FLT_SUCCESS : FLT_ERR_FORMAT, codecResult: 0 };
    }
    const bits = withFile(key, file, (name) => m._webLoad(name, writeInfo(file.info), loadBlock));
    const [result, codecResult] = new Int32Array(m.HEAPU8.buffer, loadBlock, 2);
    return { bits: bits && result === FLT_SUCCESS ? bits : 0, result, codecResult };
  }

  function unshow() {
    if (shown) m._webFreeRaster(shown.bits);
    shown = null;
  }

  // Tile (tx, ty) of `bits` reduced by `factor`, tiles tileSize output pixels square, as an
  // image taken from the module's buffer as it stands, cropped to the tile's size.
  function greyTile(bits, info, factor, tileSize, tx, ty, into) {
    const size = m._webGreyTile(bits, info.width, info.height, info.bytesPerLine, factor,
      tileSize, tx, ty, into);
    const w = size & 0xffff, h = size >>> 16;
    if (!w || !h) return null;
    const pixels = new ImageData(new Uint8ClampedArray(m.HEAPU8.buffer, into,
      tileSize * tileSize * 4), tileSize, tileSize);
    return createImageBitmap(pixels, 0, 0, w, h);
  }

  const ops = {
    // The module compiled as its bytes arrive, then made to decode a drawing of its own, so
    // that the browser has compiled the decoder's code in full (not only its first, quick
    // tier) before a file is chosen.
    async start(options) {
      maxPixels = options.maxPixels ?? MAX_PIXELS;
      const { default: createPavocals } = await import('./pavocals_web.mjs');
      m = await createPavocals();
      m._webWarmUp();
      infoBlock = m._malloc(INFO_BYTES);
      loadBlock = m._malloc(LOAD_BYTES);
      recordsBlock = m._malloc(RECORDS_BYTES);
      rgba = m._malloc(TILE * TILE * 4);
      return {};
    },
    // Copies the file's bytes into the module's memory and reads its facts and its records.
    async open({ key, source, name }) {
      const size = source.byteLength ?? source.size;
      if (size > MODULE_MEMORY_LIMIT - m.HEAPU8.length) {
        return { error: `the file of ${size} bytes is more than the tab can hold` };
      }
      const file = { buffer: m._malloc(Math.max(1, size)), size };
      await copyInto(m, source, file.buffer);
      let result = withFile(key, file, (at) => m._webInfo(at, infoBlock));
      if (result === FLT_ERR_FORMAT) {
        file.pbm = m._webPbmInfo(file.buffer, size, infoBlock) === FLT_SUCCESS;
        if (file.pbm) result = FLT_SUCCESS;
      }
      file.info = readInfo();
      if (result !== FLT_SUCCESS) {
        const other = result === FLT_ERR_FORMAT
          ? otherKind(m.HEAPU8.subarray(file.buffer, file.buffer + size), name) : null;
        m._free(file.buffer);
        return { info: file.info, error: other ?? RESULT_TEXT.get(result) ?? `result ${result}` };
      }
      files.set(key, file);
      return { info: file.info, records: file.pbm ? null : readRecords(file),
        error: refusal(file.info, maxPixels, m.HEAPU8.length) };
    },
    // Decodes the file as the shown page; the page shown before gives its raster up first.
    show({ key }) {
      unshow();
      const file = files.get(key);
      const refused = refusal(file.info, maxPixels, m.HEAPU8.length);
      if (refused) return { error: refused };
      const started = performance.now();
      const { bits, result, codecResult } = load(key, file);
      const decodeMs = performance.now() - started;
      if (!bits) return { error: RESULT_TEXT.get(result) ?? `the module's result ${result}` };
      shown = { key, bits, info: file.info };
      return { codecResult, decodeMs };
    },
    async tile({ key, factor, tx, ty }, transfer) {
      if (shown?.key !== key) return { bitmap: null };
      const bitmap = await greyTile(shown.bits, shown.info, factor, TILE, tx, ty, rgba);
      if (bitmap) transfer.push(bitmap);
      return { bitmap };
    },
    // The page's picture at most `box` pixels on its longer side, as stored: the grey
    // reduction's box mean, from the shown raster or from a decode made for it and freed again.
    async thumbnail({ key, box }, transfer) {
      const file = files.get(key);
      if (!file) return { bitmap: null };
      const { width, height } = file.info;
      const factor = Math.max(1, Math.ceil(Math.max(width, height) / box));
      const side = Math.ceil(Math.ceil(Math.max(width, height) / factor) / 8) * 8;
      if (side > WEB_MAX_TILE) return { bitmap: null };
      let bits = shown?.key === key ? shown.bits : 0;
      const own = !bits;
      if (own) {
        if (refusal(file.info, maxPixels, m.HEAPU8.length)) return { bitmap: null };
        bits = load(key, file).bits;
        if (!bits) return { bitmap: null };
      }
      const into = m._malloc(side * side * 4);
      try {
        const bitmap = await greyTile(bits, file.info, factor, side, 0, 0, into);
        if (bitmap) transfer.push(bitmap);
        return { bitmap, factor };
      } finally {
        m._free(into);
        if (own) m._webFreeRaster(bits);
      }
    },
    // The file as a PDF, as the command writes it (see webPdf): a CALS Type 1 body copied, any
    // other kind coded from its raster (the shown one, or a decode made for it).
    pdf({ key, created }, transfer) {
      const file = files.get(key);
      let bits = shown?.key === key ? shown.bits : 0;
      const own = !bits && file.info.formatCode !== CALS_TYPE_1;
      if (own) bits = load(key, file).bits;
      const sizeAt = m._malloc(4);
      try {
        const at = m._webPdf(file.buffer, file.size, writeInfo(file.info), bits,
          Math.floor(created), sizeAt);
        if (!at) return { error: `no PDF: ${m.UTF8ToString(m._webPdfProblem())}` };
        const size = new Int32Array(m.HEAPU8.buffer, sizeAt, 1)[0];
        const bytes = m.HEAPU8.slice(at, at + size);
        transfer.push(bytes.buffer);
        return { bytes };
      } finally {
        m._webFreePdf();
        m._free(sizeAt);
        if (own && bits) m._webFreeRaster(bits);
      }
    },
    close({ key }) {
      if (shown?.key === key) unshow();
      const file = files.get(key);
      if (file) m._free(file.buffer);
      files.delete(key);
      return {};
    },
  };

  // One request at a time, in the order asked: a tile asked after a page is shown is of it.
  let queue = Promise.resolve();
  self.onmessage = ({ data: { id, op, args } }) => {
    queue = queue.then(async () => {
      const transfer = [];
      let reply;
      try {
        reply = { id, result: await ops[op](args, transfer) };
      } catch (e) {
        reply = { id, failure: String(e?.message ?? e) };
      }
      reply.memory = m?.HEAPU8.length ?? 0;
      self.postMessage(reply, transfer);
    });
  };
}

if (inWorker) serveWorker();

// ---- The page's side: the view, drawn from the worker's tiles. ----

// The worker, started once per page with its module warmed up; calls to it are promises.
function startWorker(maxPixels) {
  const worker = new Worker(new URL(import.meta.url), { type: 'module', name: 'pavocals' });
  const calls = new Map();
  let next = 0;
  const link = { memory: 0 };
  worker.onmessage = ({ data }) => {
    link.memory = data.memory;
    const waiting = calls.get(data.id);
    calls.delete(data.id);
    if (data.failure !== undefined) waiting.reject(new Error(data.failure));
    else waiting.resolve(data.result);
  };
  worker.onerror = (e) => {
    for (const waiting of calls.values()) waiting.reject(new Error(e.message ?? 'the worker failed'));
    calls.clear();
  };
  link.call = (op, args = {}, transfer = []) => new Promise((resolve, reject) => {
    const id = ++next;
    calls.set(id, { resolve, reject });
    worker.postMessage({ id, op, args }, transfer);
  });
  link.ready = link.call('start', { maxPixels });
  return link;
}

export async function createViewer(canvas, { onChange, maxPixels = MAX_PIXELS } = {}) {
  const worker = startWorker(maxPixels);
  await worker.ready;
  const ctx = canvas.getContext('2d', { alpha: false });
  const pages = [];
  let pageIndex = -1;
  let current = null; // the shown page, decoded in the worker: { page, info }
  let centre = [0, 0];
  let scale = 1;
  let fitting = 'page'; // the view follows the window: 'page', 'width', or null
  let upright = true;
  let turn = 0; // quarter turns clockwise of the view
  let mirror = false; // the view flipped left to right, after the turn
  let inverted = false;
  let marks = []; // lines over the image, [[x0, y0], [x1, y1]] in displayed pixels
  let dirty = false;
  let frameMs = 0;
  let decodeMs = 0;
  let loading = 0; // files being opened or pages decoded
  let waiters = [];
  let serial = 0;
  const tiles = new Map(); // `${factor}:${tx}:${ty}` -> image, oldest first
  const pending = new Set(); // tiles asked of the worker
  let showing = 0; // raised when the page changes, so that images made for another are dropped

  // The map from stored pixels to the displayed image's, and the displayed size: upright by
  // the view perspective (or as stored), then turned, then mirrored.
  function shownMap() {
    if (!current) return { map: [1, 0, 0, 1, 0, 0], size: [0, 0] };
    const { width, height, viewPerspective } = current.info;
    let map = orientation(upright ? viewPerspective : 1, width, height);
    let [w, h] = map[0] === 0 ? [height, width] : [width, height];
    for (let i = 0; i < turn; ++i) {
      map = multiply([0, 1, -1, 0, h, 0], map);
      [w, h] = [h, w];
    }
    if (mirror) map = multiply([-1, 0, 0, 1, w, 0], map);
    return { map, size: [w, h] };
  }

  function displayedSize() { return shownMap().size; }

  // The canvas lies inside its stage (the parent element) on whole device pixels, with a
  // backing store of exactly the device pixels it covers, so that at 1:1 one image pixel is one
  // device pixel at any pixel ratio, with no resampling by the browser. Browsers lay out in
  // fractions of a CSS pixel but may snap a canvas to whole CSS pixels before scaling it to the
  // screen, so each edge is put where it is whole in both when such a place lies within
  // WHOLE_REACH CSS pixels inside the stage (a ratio of n/d, d up to that), else on whole device
  // pixels; the stage's background, the canvas's own, fills what is left at its edges.
  let placed = null;
  const WHOLE_REACH = 16;
  function edge(at, ratio, inward) {
    const near = 1 / 64; // layout's own unit: an edge that close to a whole pixel is on it
    const start = inward > 0 ? Math.ceil(at - near) : Math.floor(at + near);
    for (let k = 0; k <= WHOLE_REACH; ++k) {
      const css = start + inward * k;
      if (Math.abs(css * ratio - Math.round(css * ratio)) < 1e-4) return css;
    }
    return (inward > 0 ? Math.ceil(at * ratio - near) : Math.floor(at * ratio + near)) / ratio;
  }
  function place() {
    const ratio = window.devicePixelRatio || 1;
    const r = canvas.parentElement.getBoundingClientRect();
    const left = edge(r.left, ratio, 1), top = edge(r.top, ratio, 1);
    const right = Math.max(left + 1 / ratio, edge(r.right, ratio, -1));
    const bottom = Math.max(top + 1 / ratio, edge(r.bottom, ratio, -1));
    const w = Math.round(right * ratio) - Math.round(left * ratio);
    const h = Math.round(bottom * ratio) - Math.round(top * ratio);
    Object.assign(canvas.style, { left: `${left - r.left}px`, top: `${top - r.top}px`,
      width: `${right - left}px`, height: `${bottom - top}px` });
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    placed = [w, h];
  }

  function canvasSize() {
    if (!placed) place();
    return placed;
  }

  function fitScale() {
    const [w, h] = canvasSize();
    const [dw, dh] = displayedSize();
    return dw && dh ? Math.min(w / dw, h / dh) * FIT_MARGIN : 1;
  }

  function minScale() { return Math.min(fitScale(), 1) / 8; }

  function clampScale(s) { return Math.min(MAX_SCALE, Math.max(minScale(), s)); }

  // Panning keeps a quarter of the canvas's shorter side of the image in view (or all of it,
  // when it is smaller), so that the drawing is never lost off screen.
  function bounded(c, s) {
    const [w, h] = canvasSize();
    const keep = Math.min(w, h) / 4;
    return displayedSize().map((side, i) => {
      const half = [w, h][i] / 2, k = Math.min(keep, side * s);
      return Math.min(side + (half - k) / s, Math.max((k - half) / s, c[i]));
    });
  }

  function setView(c, s, follows = null) {
    centre = current ? bounded(c, s) : [c[0], c[1]];
    scale = s;
    fitting = follows;
    invalidate();
  }

  function fit() {
    const [dw, dh] = displayedSize();
    setView([dw / 2, dh / 2], fitScale(), 'page');
  }

  // The drawing's width across the canvas, its top at the top.
  function fitWidth() {
    const [w, h] = canvasSize();
    const [dw] = displayedSize();
    if (!dw) return;
    const s = clampScale(w / dw);
    setView([dw / 2, h / 2 / s], s, 'width');
  }

  function refit() {
    if (fitting === 'width') fitWidth(); else fit();
  }

  // The view changed: drawn again at the next frame, and told to the page.
  function invalidate() {
    redraw();
    onChange?.(api);
  }

  // Only drawn again (a tile came): the page is not told, for nothing it shows has changed.
  function redraw() {
    if (!dirty) {
      dirty = true;
      requestAnimationFrame(frame);
    }
  }

  // Canvas pixel -> displayed image pixel, under the current view.
  function toImage([sx, sy]) {
    const [w, h] = canvasSize();
    return [centre[0] + (sx - w / 2) / scale, centre[1] + (sy - h / 2) / scale];
  }

  function toCanvas([x, y]) {
    const [w, h] = canvasSize();
    return [w / 2 + (x - centre[0]) * scale, h / 2 + (y - centre[1]) * scale];
  }

  function zoomAround(point, newScale) {
    newScale = clampScale(newScale);
    const [w, h] = canvasSize();
    const p = toImage(point);
    setView([p[0] - (point[0] - w / 2) / newScale, p[1] - (point[1] - h / 2) / newScale],
      newScale);
  }

  function panBy(dx, dy) { // canvas pixels
    setView([centre[0] - dx / scale, centre[1] - dy / scale], scale);
  }

  // A turn or a mirror keeps the stored pixel at the canvas's centre there.
  function returned(change) {
    if (!current) { change(); invalidate(); return; }
    const stored = apply(invert(shownMap().map), ...centre);
    change();
    if (fitting) { refit(); return; }
    setView(apply(shownMap().map, ...stored), scale);
  }

  // The tile of the shown raster at `factor`, or null while it is not there: with `make`, it is
  // asked of the worker, a few at a time, and the view drawn again when it comes.
  function tile(factor, tx, ty, make) {
    const key = `${factor}:${tx}:${ty}`;
    const t = tiles.get(key);
    if (t) {
      tiles.delete(key); // kept as the newest
      tiles.set(key, t);
      return t;
    }
    if (!make || pending.has(key) || pending.size >= MAX_IN_FLIGHT) return null;
    const shown = showing;
    pending.add(key);
    const remote = current.page.remote;
    const made = remote ? remoteTile(remote, factor, tx, ty)
      : worker.call('tile', { key: current.page.key, factor, tx, ty });
    made.then(({ bitmap }) => {
      if (shown !== showing) { bitmap?.close(); return; }
      pending.delete(key);
      if (bitmap) tiles.set(key, bitmap);
      redraw();
    }, () => { if (shown === showing) pending.delete(key); });
    return null;
  }

  // A tile of a IIIF image: the region of its grid at `factor`, asked at that reduction, as a
  // PNG (lossless: 1:1 gives the file's own pixels, a reduction the server's box means).
  async function remoteTile({ id, tile: [tw, th] }, factor, tx, ty) {
    const { width, height } = current.info;
    const x = tx * tw * factor, y = ty * th * factor;
    const w = Math.min(tw * factor, width - x), h = Math.min(th * factor, height - y);
    if (w <= 0 || h <= 0) return { bitmap: null };
    const size = `${Math.ceil(w / factor)},${Math.ceil(h / factor)}`;
    const response = await fetch(`${id}/${x},${y},${w},${h}/${size}/0/default.png`);
    if (!response.ok) throw new Error(`tile: ${response.status}`);
    return { bitmap: await createImageBitmap(await response.blob()) };
  }

  // The grid of the shown image's tiles: the worker's, or the IIIF service's.
  function tileSide() { return current?.page.remote?.tile ?? [TILE, TILE]; }
  function shownFactor() { return factorFor(scale, current?.page.remote?.factors ?? FACTORS); }

  // Tiles past the bound go, oldest first.
  function trimTiles(keep) {
    const limit = Math.max(MAX_CACHED_TILES, keep);
    for (const [key, t] of tiles) {
      if (tiles.size <= limit) break;
      tiles.delete(key);
      t.close();
    }
  }

  function dropTiles() {
    for (const t of tiles.values()) t.close();
    tiles.clear();
    pending.clear();
    ++showing;
  }

  // Draws the view; returns true when every tile it needs was there.
  function render() {
    const [w, h] = canvasSize();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = '#5a5f66';
    ctx.fillRect(0, 0, w, h);
    if (!current) return true;
    const { width, height } = current.info;
    const view = [scale, 0, 0, scale, w / 2 - centre[0] * scale, h / 2 - centre[1] * scale];
    const m2 = multiply(view, shownMap().map);
    // Whole canvas pixels, so that 1:1 and whole reductions land pixel on pixel.
    m2[4] = Math.round(m2[4]);
    m2[5] = Math.round(m2[5]);
    const back = invert(m2);
    const corners = [[0, 0], [w, 0], [0, h], [w, h]].map(([x, y]) => apply(back, x, y));
    const x0 = Math.max(0, Math.min(...corners.map((p) => p[0])));
    const x1 = Math.min(width, Math.max(...corners.map((p) => p[0])));
    const y0 = Math.max(0, Math.min(...corners.map((p) => p[1])));
    const y1 = Math.min(height, Math.max(...corners.map((p) => p[1])));
    ctx.setTransform(...m2);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
    let complete = true;
    if (x0 < x1 && y0 < y1) complete = drawTiles(x0, x1, y0, y1);
    if (inverted) {
      // White less each level: exact for every grey, as the levels are whole numbers.
      ctx.globalCompositeOperation = 'difference';
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
      ctx.globalCompositeOperation = 'source-over';
    }
    drawMarks();
    return complete;
  }

  function drawTiles(x0, x1, y0, y1) {
    // An edge box's grey, averaged over the pixels it holds, is drawn as a whole screen pixel:
    // the image ends within one reduced pixel of its true edge, and that edge does not fade.
    const factor = shownFactor();
    // Smoothed when shrunk: a reduction's boxes by a quarter at most, or a IIIF image's by more
    // when the service has no box as large.
    ctx.imageSmoothingEnabled = factor * scale < 1 - 1e-9;
    // Bilinear is enough for a shrink of at most a quarter, and the cheapest for each frame.
    ctx.imageSmoothingQuality = factor * scale < 0.75 ? 'medium' : 'low';
    const [sideX, sideY] = tileSide();
    const spanX = sideX * factor, spanY = sideY * factor;
    let complete = true;
    let needed = 0;
    for (let ty = Math.floor(y0 / spanY); ty * spanY < y1; ++ty) {
      for (let tx = Math.floor(x0 / spanX); tx * spanX < x1; ++tx) {
        ++needed;
        const t = tile(factor, tx, ty, true);
        if (t) {
          ctx.drawImage(t, 0, 0, t.width, t.height, tx * spanX, ty * spanY, t.width * factor,
            t.height * factor);
        } else {
          complete = false;
          drawStandIn(factor, tx, ty);
        }
      }
    }
    trimTiles(needed);
    return complete;
  }

  // A missing tile's place drawn from tiles kept at other factors, so that a zoom step shows
  // the picture at once and sharpens as its tiles come.
  function drawStandIn(factor, tx, ty) {
    const [sideX, sideY] = tileSide();
    const sx0 = tx * sideX * factor, sy0 = ty * sideY * factor;
    for (const other of current.page.remote?.factors ?? FACTORS) {
      if (other === factor) continue;
      const ox0 = sideX * other, oy0 = sideY * other;
      for (let oy = Math.floor(sy0 / oy0); oy * oy0 < sy0 + sideY * factor; ++oy) {
        for (let ox = Math.floor(sx0 / ox0); ox * ox0 < sx0 + sideX * factor; ++ox) {
          const t = tiles.get(`${other}:${ox}:${oy}`);
          if (t) ctx.drawImage(t, ox * ox0, oy * oy0, t.width * other, t.height * other);
        }
      }
    }
  }

  // The measuring lines, in canvas pixels over the image, two pixels wide whatever the scale.
  function drawMarks() {
    if (!marks.length) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.lineWidth = 2 * (window.devicePixelRatio || 1);
    ctx.strokeStyle = '#e0457b';
    ctx.fillStyle = '#e0457b';
    for (const line of marks) {
      const ends = line.map(toCanvas);
      ctx.beginPath();
      ctx.moveTo(...ends[0]);
      for (const p of ends.slice(1)) ctx.lineTo(...p);
      ctx.stroke();
      for (const p of ends) ctx.fillRect(p[0] - ctx.lineWidth, p[1] - ctx.lineWidth, 2 * ctx.lineWidth, 2 * ctx.lineWidth);
    }
  }

  function frame() {
    dirty = false;
    const started = performance.now();
    const complete = render();
    frameMs = performance.now() - started;
    if (!complete || loading > 0) return; // drawn again when a tile or a page comes
    const settled = waiters;
    waiters = [];
    settled.forEach((resolve) => resolve(viewState()));
  }

  async function showPage(index) {
    if (index < 0 || index >= pages.length) return;
    current = null;
    dropTiles();
    pageIndex = index;
    const page = pages[index];
    if (page.error !== undefined) { invalidate(); return; }
    if (page.remote) {
      // Shown tile by tile from its server: nothing is decoded in the page.
      current = { page, info: page.info };
      fit();
      return;
    }
    ++loading;
    try {
      const r = await worker.call('show', { key: page.key });
      if (pages[pageIndex] !== page) return; // another page was asked for meanwhile
      if (r.error) {
        page.error = r.error;
      } else {
        decodeMs = r.decodeMs;
        page.codecResult = r.codecResult;
        current = { page, info: page.info };
      }
    } finally {
      --loading;
    }
    if (current) fit(); else invalidate();
  }

  // Hands the file's bytes to the worker as a page and reads its facts and its header's
  // records; a file the module does not take is still a page, which tells why.
  async function open(source, name, { show = true } = {}) {
    // A view of part of a buffer is sent as its own bytes, not with the whole buffer.
    if (ArrayBuffer.isView(source) && source.byteLength !== source.buffer.byteLength) {
      source = source.slice();
    }
    const page = {
      key: ++serial,
      fileName: name ?? source.name ?? `file ${serial}`,
      size: source.byteLength ?? source.size,
    };
    ++loading;
    try {
      const r = await worker.call('open', { key: page.key, source, name: page.fileName });
      page.info = r.info;
      page.records = r.records;
      if (r.error) page.error = r.error;
    } catch (e) {
      page.error = e.message;
    } finally {
      --loading;
    }
    return addPage(page, show);
  }

  async function addPage(page, show) {
    page.info ??= { result: 0, formatCode: 0, width: 0, height: 0, xResolution: 0,
      yResolution: 0, viewPerspective: 1, bytesPerLine: 0, formatName: '' };
    pages.push(page);
    if (show) await showPage(pages.length - 1); else invalidate();
    return pageState(page);
  }

  // Closes page `index`, freeing its bytes and, when shown, its raster; a neighbour is shown.
  async function closePage(index) {
    const page = pages[index];
    if (!page) return;
    if (index === pageIndex) {
      current = null;
      dropTiles();
    }
    if (!page.remote) worker.call('close', { key: page.key });
    pages.splice(index, 1);
    if (index < pageIndex) {
      --pageIndex;
    } else if (index === pageIndex) {
      pageIndex = -1;
      if (pages.length) return showPage(Math.min(index, pages.length - 1));
    }
    invalidate();
  }

  // The shown page's file as a PDF, as the command writes it (see webPdf).
  async function pdf({ created = Date.now() / 1000 } = {}) {
    const page = pages[pageIndex];
    if (!page) throw new Error('no file is shown');
    if (page.error !== undefined) throw new Error(`this file cannot be shown: ${page.error}`);
    if (page.remote) throw new Error('a IIIF image is not held by the page');
    const r = await worker.call('pdf', { key: page.key, created });
    if (r.error) throw new Error(r.error);
    return r.bytes;
  }

  function pageState(page) {
    if (!page) return null;
    const { info } = page;
    return {
      fileName: page.fileName,
      bytes: page.size,
      error: page.error ?? null,
      kind: page.remote ? 'IIIF image'
        : info.result === FLT_SUCCESS ? KIND_TEXT.get(info.formatCode) ?? info.formatName : null,
      // The IIIF image's id, for an image shown from a IIIF service.
      iiif: page.remote?.id ?? null,
      formatCode: info.formatCode,
      formatName: info.formatName,
      width: info.width,
      height: info.height,
      xResolution: info.xResolution,
      yResolution: info.yResolution,
      viewPerspective: info.viewPerspective,
      incomplete: page.codecResult === FAX_INCOMPLETE,
      // The CALS header's records, each line as `info --verbose` shows it; null for none.
      records: page.records ?? null,
    };
  }

  // The pixels of the tiles kept, 4 bytes each.
  function tileBytes() {
    let bytes = 0;
    for (const t of tiles.values()) bytes += t.width * t.height * 4;
    return bytes;
  }

  // Dots per inch along the displayed image's x and y: the file's, swapped when the view turns
  // its rows into columns; 0 when the file gives none.
  function shownResolution() {
    if (!current) return [0, 0];
    const { xResolution: x, yResolution: y } = current.info;
    return shownMap().map[0] === 0 ? [y, x] : [x, y];
  }

  function viewState() {
    const [dw, dh] = displayedSize();
    return {
      centre: [...centre], scale, fitted: fitting === 'page', fitting, upright, turn, mirror,
      inverted, factor: shownFactor(),
      displayedWidth: dw, displayedHeight: dh, resolution: shownResolution(),
      page: pageIndex, pages: pages.length,
      file: pageState(pages[pageIndex]),
      frameMs, decodeMs, cachedTiles: tiles.size, tileBytes: tileBytes(),
      moduleMemory: worker.memory,
    };
  }

  const api = {
    canvas,
    open,
    view({ centre: c = centre, scale: s = scale } = {}) {
      setView(c, clampScale(s));
      return api.drawn();
    },
    viewState,
    // Settles with the view's state once the view asked for last is drawn in full.
    drawn() {
      return new Promise((resolve) => {
        waiters.push(resolve);
        redraw();
      });
    },
    fit() { fit(); return api.drawn(); },
    fitWidth() { fitWidth(); return api.drawn(); },
    actualSize() { setView(centre, 1); return api.drawn(); },
    zoomAround(point, s) { zoomAround(point, s); return api.drawn(); },
    zoomBy(k, point) {
      const [w, h] = canvasSize();
      zoomAround(point ?? [w / 2, h / 2], scale * k);
      return api.drawn();
    },
    panBy(dx, dy) { panBy(dx, dy); return api.drawn(); },
    setUpright(on) {
      upright = !!on;
      if (current) fit(); else invalidate();
      return api.drawn();
    },
    // Quarter turns clockwise (negative: anticlockwise), the view only.
    rotate(quarters = 1) {
      returned(() => { turn = (((turn + quarters) % 4) + 4) % 4; });
      return api.drawn();
    },
    setMirror(on) {
      returned(() => { mirror = !!on; });
      return api.drawn();
    },
    setInverted(on) {
      inverted = !!on;
      invalidate();
      return api.drawn();
    },
    // Lines drawn over the image (the distance tool's), in displayed image pixels.
    setMarks(lines) {
      marks = lines.map((line) => line.map((p) => [...p]));
      invalidate();
    },
    async showPage(index) { await showPage(index); return api.drawn(); },
    next() { return api.showPage(Math.min(pages.length - 1, pageIndex + 1)); },
    previous() { return api.showPage(Math.max(0, pageIndex - 1)); },
    async closePage(index = pageIndex) { await closePage(index); return api.drawn(); },
    // A page of the image of a IIIF Image API service, from its info.json's address: shown
    // tile by tile as the view needs them, upright as the service gives it.
    async openIiif(address, { show = true } = {}) {
      const page = { key: ++serial, fileName: address, size: 0 };
      try {
        const image = await iiifImage(address);
        page.remote = image;
        page.fileName = decodeURIComponent(image.id.split('/').pop());
        page.info = { result: FLT_SUCCESS, formatCode: 0, width: image.width,
          height: image.height, xResolution: 0, yResolution: 0, viewPerspective: 1,
          bytesPerLine: 0, formatName: 'IIIF Image API' };
      } catch (e) {
        page.error = e.message;
      }
      return addPage(page, show);
    },
    // A page for a file that could not be had at all (the server's answer, say), saying why.
    failed(name, reason, { show = true } = {}) {
      return addPage({ key: ++serial, fileName: name, size: 0, error: reason }, show);
    },
    // Page `index` at most `box` pixels on its longer side, in grey, as stored: { bitmap, info }
    // (bitmap null when it cannot be made), for a strip of thumbnails.
    async thumbnail(index, box) {
      const page = pages[index];
      if (!page || page.error !== undefined) return { bitmap: null, info: page?.info };
      if (page.remote) {
        const response = await fetch(`${page.remote.id}/full/!${box},${box}/0/default.png`);
        return { bitmap: response.ok ? await createImageBitmap(await response.blob()) : null,
          info: page.info };
      }
      const { bitmap } = await worker.call('thumbnail', { key: page.key, box });
      return { bitmap, info: page.info };
    },
    pageStates() { return pages.map(pageState); },
    // The shown file as a PDF: a Uint8Array of the document's bytes.
    pdf,
    // The view as drawn, as a PNG blob.
    async png() {
      await api.drawn();
      return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    },
    resized() {
      place();
      if (fitting && current) refit(); else invalidate();
    },
    toImage,
    toCanvas,
    ZOOM_STEP, PAN_STEP,
  };
  return api;
}
