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
// Below 1:1 the image is drawn from grey levels, each the share of white in an N x N box, made
// by the module's reduction per tile when a tile is first needed; a bounded number of tiles is
// kept. From 1:1 up, pixels are drawn crisp. Nothing leaves the page: the bytes are handed to
// the module's memory kernel, never to the network.
import createPavocals from './pavocals_web.mjs';

// Result codes of the module and the codec (pavocals.h, pavofax.h).
const FLT_SUCCESS = 1;
const FAX_INCOMPLETE = 2;
const RESULT_TEXT = new Map([
  [-1, 'out of memory'], [-7, 'the file is truncated or a header record is incomplete'],
  [-9, 'not a CALS or tiled G4 file'], [-10, 'cannot open the file'],
  [-13, 'a value is out of range for this format'],
]);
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
// Work on missing tiles per frame before the frame is drawn with what there is.
const TILE_BUDGET_MS = 8;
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

export function factorFor(scale) {
  if (scale >= 1) return 1;
  const most = 1 / scale + 1e-9;
  let factor = 1;
  for (const f of FACTORS) if (f <= most) factor = f;
  return factor;
}

// The module, loaded once per page: compiled and instantiated as its bytes arrive, then made
// to decode a drawing of its own, so that the browser has compiled the decoder's code in full
// (not only its first, quick tier) before a file is chosen.
let modulePromise = null;
export function loadModule() {
  modulePromise ??= createPavocals().then((m) => {
    m._webWarmUp();
    return m;
  });
  return modulePromise;
}

// A file's bytes, read straight into the module's memory at `at`: a File or Blob is read as a
// stream, so that no second copy of a large file is held in the page's own heap.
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

// Why a file of `size` bytes whose facts are `info` is not decoded in this tab, or null: the
// pixel budget, and the room left in the module's memory for its raster.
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

export async function createViewer(canvas, { onChange, maxPixels = MAX_PIXELS } = {}) {
  const m = await loadModule();
  const ctx = canvas.getContext('2d', { alpha: false });
  const pages = [];
  let pageIndex = -1;
  let current = null; // the shown page's decode: { bits, info, codecResult }
  let centre = [0, 0];
  let scale = 1;
  let fitted = true;
  let upright = true;
  let dirty = false;
  let frameMs = 0;
  let decodeMs = 0;
  let waiters = [];
  let serial = 0;
  const tiles = new Map(); // `${factor}:${tx}:${ty}` -> image, oldest first
  const rgba = m._malloc(TILE * TILE * 4);
  let tilePixels = null; // the tile buffer seen as an image, made again when the memory grows
  const pending = new Map(); // tiles whose images are being made
  let makeMore = false; // the last frame left tiles unmade for want of time
  let showing = 0; // raised when the page changes, so that images made for another are dropped
  const infoBlock = m._malloc(INFO_BYTES);
  const loadBlock = m._malloc(LOAD_BYTES);
  const recordsBlock = m._malloc(RECORDS_BYTES);

  // Runs run(name in the module's memory) with the page's bytes registered under its name, so
  // that the module opens them as a file; registered only meanwhile, so that the kernel's table
  // of buffers never fills however many pages there are.
  function withFile(page, run) {
    const size = m.lengthBytesUTF8(page.name) + 1;
    const at = m._malloc(size);
    m.stringToUTF8(page.name, at, size);
    try {
      if (!m._KernMemoryRegister(at, page.buffer, page.size)) return run(0);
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

  // The displayed image's size: upright perspectives 5 to 8 swap the sides.
  function displayedSize() {
    if (!current) return [0, 0];
    const { width, height } = current.info;
    return upright && current.info.viewPerspective >= 5 ? [height, width] : [width, height];
  }

  function storedToDisplayed() {
    const { width, height, viewPerspective } = current.info;
    return orientation(upright ? viewPerspective : 1, width, height);
  }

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

  function minScale() { return Math.min(fitScale(), 1) / 4; }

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

  function setView(c, s, isFit = false) {
    centre = current ? bounded(c, s) : [c[0], c[1]];
    scale = s;
    fitted = isFit;
    invalidate();
  }

  function fit() {
    const [dw, dh] = displayedSize();
    setView([dw / 2, dh / 2], fitScale(), true);
  }

  function invalidate() {
    if (!dirty) {
      dirty = true;
      requestAnimationFrame(frame);
    }
    onChange?.(api);
  }

  // Canvas pixel -> displayed image pixel, under the current view.
  function toImage([sx, sy]) {
    const [w, h] = canvasSize();
    return [centre[0] + (sx - w / 2) / scale, centre[1] + (sy - h / 2) / scale];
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

  // The tile of the shown raster at `factor`, or null while it is not ready: with `make`, its
  // grey levels are made now and become an image when the browser has taken them. Images,
  // unlike canvases, are held once, and closing one frees it at once.
  function tile(factor, tx, ty, make) {
    const key = `${factor}:${tx}:${ty}`;
    const t = tiles.get(key);
    if (t) {
      tiles.delete(key); // kept as the newest
      tiles.set(key, t);
      return t;
    }
    if (!make || pending.has(key)) return null;
    const { width, height, bytesPerLine } = current.info;
    const size = m._webGreyTile(current.bits, width, height, bytesPerLine, factor, TILE, tx, ty,
      rgba);
    const w = size & 0xffff, h = size >>> 16;
    if (!w || !h) return null;
    // The image is taken from the module's buffer as it stands when asked for, cropped to the
    // tile's size, so that no copy of its pixels is made in the page's heap for each tile.
    if (tilePixels?.data.buffer !== m.HEAPU8.buffer) {
      tilePixels = new ImageData(new Uint8ClampedArray(m.HEAPU8.buffer, rgba, TILE * TILE * 4),
        TILE, TILE);
    }
    const shown = showing;
    pending.set(key, createImageBitmap(tilePixels, 0, 0, w, h).then((bitmap) => {
      pending.delete(key);
      if (shown !== showing) { bitmap.close(); return; }
      tiles.set(key, bitmap);
      invalidate();
    }));
    return null;
  }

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
    ctx.fillStyle = '#5a5f66';
    ctx.fillRect(0, 0, w, h);
    if (!current) return true;
    const { width, height } = current.info;
    const view = [scale, 0, 0, scale, w / 2 - centre[0] * scale, h / 2 - centre[1] * scale];
    const m2 = multiply(view, storedToDisplayed());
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
    if (x0 >= x1 || y0 >= y1) return true;
    // An edge box's grey, averaged over the pixels it holds, is drawn as a whole screen pixel:
    // the image ends within one reduced pixel of its true edge, and that edge does not fade.
    const factor = factorFor(scale);
    ctx.imageSmoothingEnabled = factor > 1;
    // Bilinear is enough for a shrink of at most a quarter, and the cheapest for each frame.
    ctx.imageSmoothingQuality = 'low';
    const span = TILE * factor;
    const started = performance.now();
    let complete = true;
    let needed = 0;
    makeMore = false;
    for (let ty = Math.floor(y0 / span); ty * span < y1; ++ty) {
      for (let tx = Math.floor(x0 / span); tx * span < x1; ++tx) {
        ++needed;
        const make = performance.now() - started < TILE_BUDGET_MS;
        const t = tile(factor, tx, ty, make);
        if (t) {
          ctx.drawImage(t, 0, 0, t.width, t.height, tx * span, ty * span, t.width * factor,
            t.height * factor);
        } else {
          complete = false;
          if (!pending.has(`${factor}:${tx}:${ty}`)) makeMore = true;
          drawStandIn(factor, tx, ty);
        }
      }
    }
    trimTiles(needed);
    return complete;
  }

  // A missing tile's place drawn from tiles kept at other factors, so that a zoom step shows
  // the picture at once and sharpens as its tiles are made.
  function drawStandIn(factor, tx, ty) {
    const span = TILE * factor;
    const sx0 = tx * span, sy0 = ty * span;
    for (const other of FACTORS) {
      if (other === factor) continue;
      const os = TILE * other;
      for (let oy = Math.floor(sy0 / os); oy * os < sy0 + span; ++oy) {
        for (let ox = Math.floor(sx0 / os); ox * os < sx0 + span; ++ox) {
          const t = tiles.get(`${other}:${ox}:${oy}`);
          if (t) ctx.drawImage(t, ox * os, oy * os, t.width * other, t.height * other);
        }
      }
    }
  }

  function frame() {
    dirty = false;
    const started = performance.now();
    const complete = render();
    frameMs = performance.now() - started;
    if (!complete) {
      // Drawn again when a tile's image is ready, or at once while tiles are still to be made.
      if (pending.size === 0 || makeMore) invalidate();
      return;
    }
    const settled = waiters;
    waiters = [];
    settled.forEach((resolve) => resolve(viewState()));
  }

  function showPage(index) {
    if (index < 0 || index >= pages.length) return;
    if (current) m._webFreeRaster(current.bits);
    current = null;
    dropTiles();
    pageIndex = index;
    const page = pages[index];
    if (page.bits === undefined && page.error === undefined) {
      page.error = refusal(page.info, maxPixels, m.HEAPU8.length) ?? undefined;
      if (page.error === undefined) decode(page);
    }
    if (page.error === undefined) {
      current = { bits: page.bits, info: page.info, codecResult: page.codecResult };
      page.bits = undefined; // the shown page owns its raster; it is decoded again if shown again
      fit();
    } else {
      invalidate();
    }
  }

  function decode(page) {
    const started = performance.now();
    const bits = withFile(page, (name) => {
      m._webInfo(name, infoBlock);
      return m._webLoad(name, infoBlock, loadBlock);
    });
    decodeMs = performance.now() - started;
    const [result, codecResult] = new Int32Array(m.HEAPU8.buffer, loadBlock, 2);
    if (!bits || result !== FLT_SUCCESS) {
      page.error = RESULT_TEXT.get(result) ?? `the module's result ${result}`;
      return;
    }
    page.bits = bits;
    page.codecResult = codecResult;
  }

  // Copies the file's bytes into the module's memory as a page and reads its facts and its
  // header's records; a file the module does not take is still a page, which tells why.
  async function open(source, name, { show = true } = {}) {
    const size = source.byteLength ?? source.size;
    const page = {
      name: `page-${++serial}`,
      fileName: name ?? source.name ?? `file ${serial}`,
      size,
    };
    if (size > MODULE_MEMORY_LIMIT - m.HEAPU8.length) {
      return addPage(page, `the file of ${size} bytes is more than the tab can hold`, show);
    }
    page.buffer = m._malloc(Math.max(1, size));
    await copyInto(m, source, page.buffer);
    const result = withFile(page, (at) => m._webInfo(at, infoBlock));
    page.info = readInfo();
    if (result !== FLT_SUCCESS) {
      page.error = RESULT_TEXT.get(result) ?? `result ${result}`;
    } else {
      page.error = refusal(page.info, maxPixels, m.HEAPU8.length) ?? undefined;
      page.records = readRecords(page);
    }
    return addPage(page, page.error, show);
  }

  // A page for a file that is not shown, saying why (a page the server could not give, say).
  function addPage(page, error, show) {
    page.info ??= { result: 0, formatCode: 0, width: 0, height: 0, xResolution: 0,
      yResolution: 0, viewPerspective: 1, bytesPerLine: 0, formatName: '' };
    page.size ??= 0;
    if (error !== undefined) page.error = error;
    pages.push(page);
    if (show) showPage(pages.length - 1); else invalidate();
    return pageState(page);
  }

  // Closes page `index`, freeing its bytes and, when shown, its raster; a neighbour is shown.
  function closePage(index) {
    const page = pages[index];
    if (!page) return;
    if (index === pageIndex && current) {
      m._webFreeRaster(current.bits);
      current = null;
      dropTiles();
    }
    if (page.bits) m._webFreeRaster(page.bits);
    if (page.buffer) m._free(page.buffer);
    pages.splice(index, 1);
    if (index < pageIndex) {
      --pageIndex;
    } else if (index === pageIndex) {
      pageIndex = -1;
      if (pages.length) showPage(Math.min(index, pages.length - 1));
    }
    invalidate();
  }

  // The header's records as `pavocals info --verbose` shows them, escaped by the module: the
  // page never parses a record itself. Null when the file has none.
  function readRecords(page) {
    const length = m._webRecords(page.buffer, page.size, page.info.formatCode, recordsBlock,
      RECORDS_BYTES);
    if (length < 0) return null;
    return m.UTF8ToString(recordsBlock, length).split('\n').slice(0, -1);
  }

  // The shown page's file as a PDF, as the command writes it (see webPdf).
  function pdf({ created = Date.now() / 1000 } = {}) {
    const page = pages[pageIndex];
    if (!page) throw new Error('no file is shown');
    if (page.error !== undefined) throw new Error(`this file cannot be shown: ${page.error}`);
    const sizeAt = m._malloc(4);
    try {
      const at = m._webPdf(page.buffer, page.size, infoOf(page), current?.bits ?? 0,
        Math.floor(created), sizeAt);
      if (!at) throw new Error(`no PDF: ${m.UTF8ToString(m._webPdfProblem())}`);
      const size = new Int32Array(m.HEAPU8.buffer, sizeAt, 1)[0];
      return m.HEAPU8.slice(at, at + size);
    } finally {
      m._webFreePdf();
      m._free(sizeAt);
    }
  }

  // The page's facts written back as the WebInfo that webInfo filled.
  function infoOf(page) {
    const words = new Int32Array(m.HEAPU8.buffer, infoBlock, INFO_FIELDS.length);
    INFO_FIELDS.forEach((field, i) => { words[i] = page.info[field]; });
    return infoBlock;
  }

  function pageState(page) {
    if (!page) return null;
    const { info } = page;
    return {
      fileName: page.fileName,
      bytes: page.size,
      error: page.error ?? null,
      kind: info.result === FLT_SUCCESS ? KIND_TEXT.get(info.formatCode) ?? info.formatName : null,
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

  function viewState() {
    const [dw, dh] = displayedSize();
    return {
      centre: [...centre], scale, fitted, upright,
      factor: factorFor(scale),
      displayedWidth: dw, displayedHeight: dh,
      page: pageIndex, pages: pages.length,
      file: pageState(pages[pageIndex]),
      frameMs, decodeMs, cachedTiles: tiles.size, tileBytes: tileBytes(),
      moduleMemory: m.HEAPU8.length,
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
        if (!dirty) invalidate();
      });
    },
    fit() { fit(); return api.drawn(); },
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
    showPage(index) { showPage(index); return api.drawn(); },
    closePage(index = pageIndex) { closePage(index); return api.drawn(); },
    failed(name, reason, { show = true } = {}) {
      return addPage({ name: `page-${++serial}`, fileName: name }, reason, show);
    },
    next() { return api.showPage(Math.min(pages.length - 1, pageIndex + 1)); },
    previous() { return api.showPage(Math.max(0, pageIndex - 1)); },
    // The shown file as a PDF: a Uint8Array of the document's bytes.
    pdf,
    // The view as drawn, as a PNG blob.
    async png() {
      await api.drawn();
      return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    },
    resized() {
      place();
      if (fitted && current) fit(); else invalidate();
    },
    toImage,
    ZOOM_STEP, PAN_STEP,
  };
  return api;
}
