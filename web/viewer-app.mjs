// The page around the viewer: buttons, keys, pointer and wheel, dropped and picked files, the
// information panel. The viewer's API is window.pavocalsViewer once the page is ready.
import { createViewer } from './pavocals-viewer.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const WHEEL_STEP = 1.0015; // zoom per wheel delta pixel: a notch of 100 is some 16%

function describe(viewer) {
  const state = viewer.viewState();
  const file = state.file;
  $('pageno').textContent = state.pages ? `page ${state.page + 1} of ${state.pages}` : 'no file';
  $('previous').disabled = state.page <= 0;
  $('next').disabled = state.page >= state.pages - 1;
  $('scale').textContent = file && !file.error ? `${formatScale(state.scale)}` : '';
  $('stored').setAttribute('aria-pressed', String(!state.upright));
  const facts = $('facts');
  facts.replaceChildren();
  $('records').replaceChildren();
  // Nothing to save or close without an image or a page.
  $('savepdf').disabled = $('save').disabled = !file || !!file.error;
  $('close').disabled = !file;
  const warning = $('warning');
  warning.hidden = true;
  if (!file) return;
  const add = (term, value) => {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    facts.append(dt, dd);
  };
  add('File', `${file.fileName} (${file.bytes} bytes)`);
  if (file.error) {
    warning.textContent = `This file cannot be shown: ${file.error}.`;
    warning.hidden = false;
    return;
  }
  add('Kind', `${file.kind} (${file.formatName}, ${file.formatCode})`);
  add('Size', `${file.width} x ${file.height} pixels`);
  add('Resolution', file.xResolution > 0
    ? `${file.xResolution} x ${file.yResolution} dpi` : 'unknown');
  if (file.xResolution > 0) {
    const inches = (n, dpi) => (n / dpi).toFixed(2);
    add('Paper', `${inches(file.width, file.xResolution)} x ${inches(file.height, file.yResolution)} in`);
  }
  add('View perspective', `${file.viewPerspective}${state.upright ? ' (shown upright)' : ' (shown as stored)'}`);
  describeRecords(file.records);
  if (file.incomplete) {
    warning.textContent = 'This file is damaged: its image data ends or breaks early. What ' +
      'decoded is shown; the rest of the image is white.';
    warning.hidden = false;
  }
}

// The header's records numbered as `info --verbose` numbers them; set as text, never as markup.
function describeRecords(records) {
  const list = $('records');
  if (!records) {
    const dt = document.createElement('dt');
    dt.textContent = 'no CALS header';
    list.append(dt);
    return;
  }
  records.forEach((line, i) => {
    const dt = document.createElement('dt');
    dt.textContent = String(i + 1);
    const dd = document.createElement('dd');
    dd.textContent = line;
    list.append(dt, dd);
  });
}

function formatScale(s) {
  return s >= 1 ? `${+s.toFixed(2)}:1` : `1:${+(1 / s).toFixed(2)}`;
}

document.body.dataset.started = 'true';
const query = new URLSearchParams(location.search);
const maxPixels = Number(query.get('max-pixels')) || undefined;
const viewer = await createViewer(canvas, { onChange: (v) => describe(v), maxPixels });
window.pavocalsViewer = viewer;

// A batch of files becomes pages after those open; its first is shown.
async function openFiles(files) {
  for (const [i, f] of files.entries()) await viewer.open(f, f.name, { show: i === 0 });
  canvas.focus();
}

$('pick').addEventListener('change', (e) => openFiles([...e.target.files]));
$('previous').addEventListener('click', () => viewer.previous());
$('next').addEventListener('click', () => viewer.next());
$('zoomin').addEventListener('click', () => viewer.zoomBy(viewer.ZOOM_STEP));
$('zoomout').addEventListener('click', () => viewer.zoomBy(1 / viewer.ZOOM_STEP));
$('actual').addEventListener('click', () => viewer.actualSize());
$('fit').addEventListener('click', () => viewer.fit());
$('stored').addEventListener('click', () => viewer.setUpright(!viewer.viewState().upright));
$('save').addEventListener('click', () => saveView());
$('savepdf').addEventListener('click', () => savePdf());
$('close').addEventListener('click', () => viewer.closePage());

function download(blob, name) {
  const a = document.createElement('a');
  a.download = name;
  a.href = URL.createObjectURL(blob);
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

const baseName = (file, fallback) => (file?.fileName ?? fallback).replace(/\.[^.]*$/, '');

async function saveView() {
  const file = viewer.viewState().file;
  if (!file || file.error) return;
  const blob = await viewer.png();
  download(blob, `${baseName(viewer.viewState().file, 'view')}-view.png`);
}

// The file as the command's `convert FILE OUT.pdf` writes it; a file that cannot be shown has
// no PDF, and says so in the panel as it already does.
async function savePdf() {
  const file = viewer.viewState().file;
  if (!file || file.error) return;
  download(new Blob([await viewer.pdf()], { type: 'application/pdf' }), `${baseName(file, 'file')}.pdf`);
}

// Keys work wherever the focus is but in the file picker: the page has nothing else to type in.
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const { width, height } = canvas;
  const handled = {
    '+': () => viewer.zoomBy(viewer.ZOOM_STEP),
    '=': () => viewer.zoomBy(viewer.ZOOM_STEP),
    '-': () => viewer.zoomBy(1 / viewer.ZOOM_STEP),
    '_': () => viewer.zoomBy(1 / viewer.ZOOM_STEP),
    0: () => viewer.fit(),
    f: () => viewer.fit(),
    1: () => viewer.actualSize(),
    o: () => viewer.setUpright(!viewer.viewState().upright),
    s: () => saveView(),
    p: () => savePdf(),
    ArrowLeft: () => viewer.panBy(width * viewer.PAN_STEP, 0),
    ArrowRight: () => viewer.panBy(-width * viewer.PAN_STEP, 0),
    ArrowUp: () => viewer.panBy(0, height * viewer.PAN_STEP),
    ArrowDown: () => viewer.panBy(0, -height * viewer.PAN_STEP),
    PageDown: () => viewer.next(),
    PageUp: () => viewer.previous(),
    Delete: () => viewer.closePage(),
  }[e.key];
  if (!handled) return;
  e.preventDefault();
  handled();
});

// Canvas pixels of an event.
function at(e) {
  const r = canvas.getBoundingClientRect();
  return [(e.clientX - r.left) * (canvas.width / r.width), (e.clientY - r.top) * (canvas.height / r.height)];
}

canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  const delta = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
  viewer.zoomAround(at(e), viewer.viewState().scale * WHEEL_STEP ** -delta);
}, { passive: false });

canvas.addEventListener('dblclick', (e) => {
  viewer.zoomAround(at(e), viewer.viewState().scale * 2);
});

// Dragging pans; two pointers pinch, zooming around their middle.
const pointers = new Map();
let pinch = null;
canvas.addEventListener('pointerdown', (e) => {
  // Captured, a drag goes on when the pointer leaves the canvas; a pointer the browser does not
  // know (one made by a script) cannot be captured and is followed while it stays over it.
  try { canvas.setPointerCapture(e.pointerId); } catch { /* followed uncaptured */ }
  pointers.set(e.pointerId, at(e));
  canvas.classList.add('dragging');
  if (pointers.size === 2) pinch = pinchOf();
});
canvas.addEventListener('pointermove', (e) => {
  const last = pointers.get(e.pointerId);
  if (!last) return;
  const now = at(e);
  pointers.set(e.pointerId, now);
  if (pointers.size === 1) {
    viewer.panBy(now[0] - last[0], now[1] - last[1]);
  } else if (pointers.size === 2 && pinch) {
    const next = pinchOf();
    viewer.panBy(next.middle[0] - pinch.middle[0], next.middle[1] - pinch.middle[1]);
    viewer.zoomAround(next.middle, viewer.viewState().scale * (next.distance / pinch.distance));
    pinch = next;
  }
});
for (const type of ['pointerup', 'pointercancel']) {
  canvas.addEventListener(type, (e) => {
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = null;
    if (pointers.size === 0) canvas.classList.remove('dragging');
  });
}
function pinchOf() {
  const [a, b] = [...pointers.values()];
  return { middle: [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2],
    distance: Math.max(1, Math.hypot(a[0] - b[0], a[1] - b[1])) };
}

const main = document.querySelector('main');
main.addEventListener('dragover', (e) => { e.preventDefault(); main.classList.add('dropping'); });
main.addEventListener('dragleave', () => main.classList.remove('dropping'));
main.addEventListener('drop', (e) => {
  e.preventDefault();
  main.classList.remove('dropping');
  openFiles([...e.dataTransfer.files]);
});

// The stage's size, and the pixel ratio (browser zoom, another screen), place the canvas again.
new ResizeObserver(() => viewer.resized()).observe(canvas.parentElement);
window.addEventListener('resize', () => viewer.resized());
describe(viewer);

// Files named to `pavocals view` are listed by its server in files.json, which the page is
// pointed at by ?list=; a plain static server has no list and the page asks for none.
// A file the server cannot give (removed since, say) is a page that says so, never the text of
// the server's answer read as a file.
async function openUrl(url, name, show) {
  try {
    const response = await fetch(url);
    if (!response.ok) {
      return viewer.failed(name, `the server could not give it (${response.status} ${response.statusText})`.replace(' )', ')'), { show });
    }
    return viewer.open(new Uint8Array(await response.arrayBuffer()), name, { show });
  } catch (e) {
    return viewer.failed(name, `it could not be fetched (${e.message})`, { show });
  }
}

const list = query.get('list');
if (list) {
  const names = await (await fetch(list)).json();
  for (const [i, { url, name }] of names.entries()) await openUrl(url, name, i === 0);
}
document.body.dataset.ready = 'true';
