// The page around the viewer: the toolbar, keys, pointer and wheel, dropped and picked files, the
// page strip, measuring, printing, links to a view, the information panel and the keys' help.
// The viewer's API is window.pavocalsViewer once the page is ready.
import { createViewer, orientation } from './pavocals-viewer.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('view');
const WHEEL_STEP = 1.0015; // zoom per wheel delta pixel: a notch of 100 is some 16%
const MM_PER_INCH = 25.4;
const THUMB_BOX = 112; // a thumbnail's longer side, CSS pixels
const narrow = window.matchMedia('(max-width: 820px)');
let units = 'mm';
let lastPages = '';
let lastTold = '';

document.body.dataset.started = 'true';
const query = new URLSearchParams(location.search);
const maxPixels = Number(query.get('max-pixels')) || undefined;

function describe(viewer) {
  const state = viewer.viewState();
  const file = state.file;
  $('pageno').textContent = state.pages ? `page ${state.page + 1} of ${state.pages}` : 'no file';
  if (document.activeElement !== $('goto')) $('goto').value = state.pages ? String(state.page + 1) : '';
  $('goto').disabled = state.pages < 2;
  $('previous').disabled = state.page <= 0;
  $('next').disabled = state.page >= state.pages - 1;
  const shown = !!file && !file.error && state.displayedWidth > 0;
  // The scale is shown in the zoom field, never announced: a zoom step is not read out.
  if (document.activeElement !== $('zoom')) $('zoom').value = shown ? formatScale(state.scale) : '';
  $('stored').setAttribute('aria-pressed', String(!state.upright));
  $('mirror').setAttribute('aria-pressed', String(state.mirror));
  $('invert').setAttribute('aria-pressed', String(state.inverted));
  // Nothing to save, print, turn or close without an image or a page.
  for (const id of ['save', 'savepdf', 'print', 'zoomin', 'zoomout', 'actual', 'fit', 'fitwidth',
    'rotate', 'mirror', 'invert', 'stored', 'measure', 'zoom']) $(id).disabled = !shown;
  $('close').disabled = !file;
  // A IIIF image is shown by its server, upright; the page holds no file of it to save or print.
  for (const id of ['savepdf', 'print', 'stored']) $(id).disabled ||= !!file?.iiif;
  scaleBar(state, shown);
  describeStrip(viewer, state);
  linkTo(state, shown);
  // The panel is made again only when what it tells changes, not at every step of the view.
  const told = JSON.stringify([file, state.upright]);
  if (told === lastTold) return;
  lastTold = told;
  const facts = $('facts');
  facts.replaceChildren();
  $('records').replaceChildren();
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
  add('File', file.iiif ? `${file.fileName} (IIIF, ${file.iiif})` : `${file.fileName} (${file.bytes} bytes)`);
  if (file.error) {
    warning.textContent = `This file cannot be shown: ${file.error}.`;
    warning.hidden = false;
    return;
  }
  add('Kind', file.iiif ? file.kind : `${file.kind} (${file.formatName}, ${file.formatCode})`);
  add('Size', `${file.width} x ${file.height} pixels`);
  add('Resolution', file.xResolution > 0
    ? `${file.xResolution} x ${file.yResolution} dpi` : 'unknown');
  if (file.xResolution > 0) {
    const inches = (n, dpi) => (n / dpi).toFixed(2);
    add('Paper', `${inches(file.width, file.xResolution)} x ${inches(file.height, file.yResolution)} in`);
  }
  if (!file.iiif) add('View perspective', `${file.viewPerspective}${state.upright ? ' (shown upright)' : ' (shown as stored)'}`);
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

// A typed zoom: "100%", "250 %", "1:8", "4:1", "0.5". Null when it is none of these.
function parseZoom(text) {
  const t = text.trim().replace(',', '.');
  let m = /^(\d+(?:\.\d+)?)\s*%$/.exec(t);
  if (m) return +m[1] / 100 || null;
  m = /^(\d+(?:\.\d+)?)\s*:\s*(\d+(?:\.\d+)?)$/.exec(t);
  if (m) return +m[2] ? +m[1] / +m[2] || null : null;
  m = /^(\d+(?:\.\d+)?)$/.exec(t);
  return m ? +m[1] || null : null;
}

// ---- Lengths: from displayed pixels and the file's resolution. ----

function length(px, dpi) {
  const inches = px / dpi;
  return units === 'mm' ? `${(inches * MM_PER_INCH).toFixed(2)} mm` : `${inches.toFixed(3)} in`;
}

// The distance between two displayed points, in pixels and (with a resolution) in units.
function distanceText([a, b], [xDpi, yDpi]) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const px = Math.hypot(dx, dy);
  let text = `distance ${px.toFixed(1)} px`;
  if (xDpi > 0 && yDpi > 0) text += ` = ${length(Math.hypot(dx / xDpi, dy / yDpi), 1)}`;
  return text;
}

// A bar of a round length (1, 2 or 5 times a power of ten, in the units shown) some 80 to 200
// CSS pixels long, from the x resolution as displayed.
function scaleBar(state, shown) {
  const bar = $('scalebar');
  const dpi = state.resolution[0];
  bar.hidden = !shown || !(dpi > 0);
  if (bar.hidden) return;
  const ratio = window.devicePixelRatio || 1;
  const perUnit = (units === 'mm' ? dpi / MM_PER_INCH : dpi) * state.scale / ratio; // CSS px
  let step = 10 ** Math.floor(Math.log10(120 / perUnit));
  for (const k of [1, 2, 5, 10]) {
    if (k * step * perUnit >= 80) { step *= k; break; }
  }
  bar.style.width = `${step * perUnit}px`;
  bar.dataset.length = String(step);
  bar.firstElementChild.textContent = `${+step.toPrecision(6)} ${units}`;
}

function pointerText(e) {
  const state = viewer.viewState();
  if (!state.file || state.file.error || !state.displayedWidth) return '';
  const [x, y] = viewer.toImage(at(e));
  if (x < 0 || y < 0 || x >= state.displayedWidth || y >= state.displayedHeight) return '';
  const [xDpi, yDpi] = state.resolution;
  const px = [Math.floor(x), Math.floor(y)];
  let text = `x ${px[0]}, y ${px[1]} px`;
  if (xDpi > 0 && yDpi > 0) text += ` · ${length(x, xDpi)}, ${length(y, yDpi)}`;
  return text;
}

let measuring = false;
let measured = []; // the distance tool's points, displayed pixels
function setMeasuring(on) {
  measuring = on;
  measured = [];
  viewer.setMarks([]);
  $('measure').setAttribute('aria-pressed', String(on));
  canvas.classList.toggle('measuring', on);
  $('pointer').textContent = on ? 'click the first point' : '';
}

function measureAt(point) {
  const p = viewer.toImage(point);
  measured = measured.length >= 2 ? [p] : [...measured, p];
  viewer.setMarks([measured.length === 2 ? measured : [p, p]]);
  const state = viewer.viewState();
  $('pointer').textContent = measured.length === 2
    ? distanceText(measured, state.resolution) : 'click the second point';
  if (measured.length === 2) announce($('pointer').textContent);
}

// ---- The page strip: a thumbnail of each page, made when it comes into view. ----

const made = new WeakSet();
const seen = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting) makeThumbnail(entry.target);
  }
}, { root: $('strip') });

async function makeThumbnail(button) {
  const c = button.querySelector('canvas');
  if (made.has(c)) return;
  made.add(c);
  const ratio = window.devicePixelRatio || 1;
  const { bitmap, info } = await viewer.thumbnail(+button.dataset.index,
    Math.round(THUMB_BOX * ratio));
  if (!bitmap) return;
  // Upright by the view perspective, as the page opens.
  const map = orientation(info.viewPerspective, bitmap.width, bitmap.height);
  const [w, h] = map[0] === 0 ? [bitmap.height, bitmap.width] : [bitmap.width, bitmap.height];
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  g.setTransform(...map);
  g.drawImage(bitmap, 0, 0);
  bitmap.close();
  button.dataset.made = 'true';
}

function describeStrip(v, state) {
  const strip = $('strip');
  const pages = v.pageStates();
  const names = pages.map((p) => `${p.fileName}:${p.bytes}`).join('/');
  strip.hidden = narrow.matches || pages.length < 2;
  if (names !== lastPages) {
    lastPages = names;
    seen.disconnect();
    strip.replaceChildren(...pages.map((p, i) => {
      const button = document.createElement('button');
      button.className = 'thumb';
      button.dataset.index = String(i);
      button.setAttribute('aria-label', `Page ${i + 1}: ${p.fileName}`);
      const c = document.createElement('canvas');
      c.width = c.height = 1;
      c.setAttribute('role', 'img');
      c.setAttribute('aria-label', `Thumbnail of page ${i + 1}`);
      const label = document.createElement('span');
      label.textContent = `${i + 1} ${p.fileName}`;
      button.append(c, label);
      button.addEventListener('click', () => showPage(i));
      if (!p.error) seen.observe(button);
      return button;
    }));
  }
  [...strip.children].forEach((b, i) => {
    if (i === state.page) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  });
}

// ---- Links to a view: #page=2&scale=1&x=..&y=.., kept up to date. ----

let linked = false; // the address's view has been applied; until then it is kept
let linkTimer = 0;
function linkTo(state, shown) {
  if (!linked) return;
  clearTimeout(linkTimer);
  linkTimer = setTimeout(() => {
    const hash = new URLSearchParams();
    if (state.pages) hash.set('page', String(state.page + 1));
    if (shown && !state.fitted) {
      hash.set('scale', String(+state.scale.toPrecision(6)));
      hash.set('x', String(Math.round(state.centre[0])));
      hash.set('y', String(Math.round(state.centre[1])));
    }
    if (shown && state.turn) hash.set('rotate', String(state.turn * 90));
    if (shown && state.mirror) hash.set('mirror', '1');
    const text = hash.toString();
    if (location.hash.slice(1) !== text) {
      history.replaceState(null, '', `${location.pathname}${location.search}${text ? `#${text}` : ''}`);
    }
  }, 150);
}

async function followLink() {
  const hash = new URLSearchParams(location.hash.slice(1));
  const page = Number(hash.get('page'));
  if (page >= 1 && page - 1 !== viewer.viewState().page) await viewer.showPage(page - 1);
  const turn = (Number(hash.get('rotate')) || 0) / 90;
  if (turn && viewer.viewState().turn !== turn % 4) await viewer.rotate(turn - viewer.viewState().turn);
  if (hash.get('mirror') === '1') await viewer.setMirror(true);
  const scale = Number(hash.get('scale'));
  const x = Number(hash.get('x')), y = Number(hash.get('y'));
  if (scale > 0) {
    const s = viewer.viewState();
    await viewer.view({ scale, centre: [Number.isFinite(x) && hash.has('x') ? x : s.centre[0],
      Number.isFinite(y) && hash.has('y') ? y : s.centre[1]] });
  }
}

// ---- The viewer and its controls. ----

const viewer = await createViewer(canvas, { onChange: (v) => describe(v), maxPixels });
window.pavocalsViewer = viewer;

// Said once, politely: a page shown, a file opened, a distance measured; never a zoom step.
function announce(text) { $('status').textContent = text; }

async function showPage(i) {
  await viewer.showPage(i);
  const s = viewer.viewState();
  if (s.file) announce(`page ${s.page + 1} of ${s.pages}: ${s.file.fileName}`);
}

// A batch of files becomes pages after those open; its first is shown.
async function openFiles(files) {
  for (const [i, f] of files.entries()) await viewer.open(f, f.name, { show: i === 0 });
  const s = viewer.viewState();
  if (s.file) announce(`page ${s.page + 1} of ${s.pages}: ${s.file.fileName}`);
  canvas.focus();
}

const turn = (fn) => () => { if (!$('rotate').disabled) fn(); };
const actions = {
  previous: () => showPage(Math.max(0, viewer.viewState().page - 1)),
  next: () => showPage(Math.min(viewer.viewState().pages - 1, viewer.viewState().page + 1)),
  first: () => showPage(0),
  last: () => showPage(viewer.viewState().pages - 1),
  close: () => viewer.closePage(),
  zoomin: () => viewer.zoomBy(viewer.ZOOM_STEP),
  zoomout: () => viewer.zoomBy(1 / viewer.ZOOM_STEP),
  actual: () => viewer.actualSize(),
  fit: () => viewer.fit(),
  fitwidth: () => viewer.fitWidth(),
  rotate: turn(() => viewer.rotate(1)),
  rotateBack: turn(() => viewer.rotate(-1)),
  mirror: turn(() => viewer.setMirror(!viewer.viewState().mirror)),
  invert: turn(() => viewer.setInverted(!viewer.viewState().inverted)),
  stored: () => viewer.setUpright(!viewer.viewState().upright),
  measure: turn(() => setMeasuring(!measuring)),
  units: () => {
    units = units === 'mm' ? 'in' : 'mm';
    $('units').textContent = units;
    describe(viewer);
  },
  save: () => saveView(),
  savepdf: () => savePdf(),
  print: () => printDrawing(),
  fullscreen: () => toggleFullscreen(),
  info: () => setPanel($('panel').hidden),
  help: () => $('helpbox').showModal(),
};
for (const id of ['previous', 'next', 'close', 'zoomin', 'zoomout', 'actual', 'fit', 'fitwidth',
  'rotate', 'mirror', 'invert', 'stored', 'measure', 'units', 'save', 'savepdf', 'print',
  'fullscreen', 'info', 'help']) {
  $(id).addEventListener('click', () => actions[id]());
}
$('helpclose').addEventListener('click', () => $('helpbox').close());
$('pick').addEventListener('change', (e) => openFiles([...e.target.files]));

$('goto').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  const n = Math.round(Number($('goto').value));
  if (n >= 1 && n <= viewer.viewState().pages) showPage(n - 1);
  canvas.focus();
});
$('zoom').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  const s = parseZoom($('zoom').value);
  if (s) viewer.view({ scale: s });
  canvas.focus();
});
for (const id of ['goto', 'zoom']) $(id).addEventListener('blur', () => describe(viewer));

// The panel folds away on a narrow screen, and shows over the drawing when asked for.
function setPanel(shown) {
  $('panel').hidden = !shown;
  $('info').setAttribute('aria-expanded', String(shown));
  viewer.resized();
}
setPanel(!narrow.matches);
narrow.addEventListener('change', () => { setPanel(!narrow.matches); describe(viewer); });

async function toggleFullscreen() {
  if (document.fullscreenElement) await document.exitFullscreen();
  else await document.documentElement.requestFullscreen?.();
}
document.addEventListener('fullscreenchange', () => {
  $('fullscreen').setAttribute('aria-pressed', String(!!document.fullscreenElement));
});

function download(blob, name) {
  const a = document.createElement('a');
  a.download = name;
  a.href = URL.createObjectURL(blob);
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

const baseName = (file, fallback) => (file?.fileName ?? fallback).replace(/\.[^.]*$/, '');
const showable = () => { const f = viewer.viewState().file; return f && !f.error ? f : null; };

async function saveView() {
  const file = showable();
  if (!file) return;
  const blob = await viewer.png();
  download(blob, `${baseName(file, 'view')}-view.png`);
}

// The file as the command's `convert FILE OUT.pdf` writes it; a file that cannot be shown has
// no PDF, and says so in the panel as it already does.
async function savePdf() {
  const file = showable();
  if (!file) return;
  download(new Blob([await viewer.pdf()], { type: 'application/pdf' }), `${baseName(file, 'file')}.pdf`);
}

// Printing goes through the same PDF: every pixel of the file, its page sized from its
// resolution, opened where the browser prints PDFs on the paper the printer offers. Never the
// screen's pixels or the toolbar (the print stylesheet leaves only a note).
async function printDrawing() {
  const file = showable();
  if (!file) return;
  const url = URL.createObjectURL(new Blob([await viewer.pdf()], { type: 'application/pdf' }));
  window.open(url, '_blank');
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- Keys. ----

// The toolbar is one Tab stop: its controls are reached with the arrow keys, Home and End (a
// roving tabindex), and the one last focused keeps the stop.
const toolbar = $('toolbar');
const controls = () => [...toolbar.querySelectorAll('button, input')]
  .filter((c) => !c.disabled && c.offsetParent !== null);
function rove(to) {
  for (const c of toolbar.querySelectorAll('button, input')) c.tabIndex = c === to ? 0 : -1;
  to.focus();
}
for (const c of toolbar.querySelectorAll('button, input')) c.tabIndex = -1;
$('pick').tabIndex = 0;
toolbar.addEventListener('focusin', (e) => {
  for (const c of toolbar.querySelectorAll('button, input')) c.tabIndex = c === e.target ? 0 : -1;
});
toolbar.addEventListener('keydown', (e) => {
  const typing = e.target.type === 'text';
  const list = controls();
  const i = list.indexOf(e.target);
  const to = {
    ArrowRight: list[(i + 1) % list.length], ArrowLeft: list[(i - 1 + list.length) % list.length],
    Home: list[0], End: list[list.length - 1],
  }[typing && e.key !== 'ArrowUp' && e.key !== 'ArrowDown' ? '' : e.key];
  if (!to || i < 0) return;
  e.preventDefault();
  e.stopPropagation();
  rove(to);
});
// A control that becomes disabled gives the stop back to the first.
new MutationObserver(() => {
  if (!controls().some((c) => c.tabIndex === 0)) $('pick').tabIndex = 0;
}).observe(toolbar, { subtree: true, attributes: true, attributeFilter: ['disabled'] });

// Keys work wherever the focus is but in a text field or the file picker.
document.addEventListener('keydown', (e) => {
  if ($('helpbox').open) return;
  if (e.target.type === 'text' || e.target.type === 'file') return;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    const command = { p: actions.print, o: () => $('pick').click() }[e.key.toLowerCase()];
    if (command) { e.preventDefault(); command(); }
    return;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  if (toolbar.contains(e.target) && ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) return;
  const { width, height } = canvas;
  const handled = {
    '+': actions.zoomin, '=': actions.zoomin, '-': actions.zoomout, '_': actions.zoomout,
    0: actions.fit, f: actions.fit, w: actions.fitwidth, 1: actions.actual,
    o: actions.stored, r: actions.rotate, R: actions.rotateBack, h: actions.mirror,
    i: actions.invert, m: actions.measure, u: actions.units,
    s: actions.save, p: actions.savepdf, F: actions.fullscreen, n: actions.info,
    '?': actions.help,
    g: () => { $('goto').disabled || $('goto').select(); },
    z: () => { $('zoom').disabled || $('zoom').select(); },
    Escape: () => { if (measuring) setMeasuring(true); },
    ArrowLeft: () => viewer.panBy(width * viewer.PAN_STEP, 0),
    ArrowRight: () => viewer.panBy(-width * viewer.PAN_STEP, 0),
    ArrowUp: () => viewer.panBy(0, height * viewer.PAN_STEP),
    ArrowDown: () => viewer.panBy(0, -height * viewer.PAN_STEP),
    PageDown: actions.next, PageUp: actions.previous, Home: actions.first, End: actions.last,
    Delete: actions.close,
  }[e.key];
  if (!handled) return;
  e.preventDefault();
  handled();
});

// ---- Pointer and wheel. ----

// Canvas pixels of an event.
function at(e) {
  const r = canvas.getBoundingClientRect();
  return [(e.clientX - r.left) * (canvas.width / r.width), (e.clientY - r.top) * (canvas.height / r.height)];
}

// A mouse wheel's notch zooms around the pointer, as does a trackpad's pinch (which the
// browser sends as the wheel with Ctrl) or the wheel with Ctrl; a trackpad's two-finger scroll,
// either way, pans. A notch is told by its size: whole lines, or a whole delta of 50 pixels or
// more along y alone, where a trackpad sends many small ones, and sideways ones too.
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  const lines = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? canvas.clientHeight : 1;
  const dx = e.deltaX * lines, dy = e.deltaY * lines;
  const notch = e.deltaMode !== 0 ||
    (e.deltaX === 0 && Number.isInteger(e.deltaY) && Math.abs(e.deltaY) >= 50);
  if (e.ctrlKey || notch) {
    viewer.zoomAround(at(e), viewer.viewState().scale * WHEEL_STEP ** -dy);
  } else {
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    viewer.panBy(-dx * ratio, -dy * ratio);
  }
}, { passive: false });

canvas.addEventListener('dblclick', (e) => {
  if (measuring) return;
  viewer.zoomAround(at(e), viewer.viewState().scale * 2);
});

// Dragging pans; two pointers pinch, zooming around their middle. In the distance tool a
// click (no drag) sets a point.
const pointers = new Map();
let pinch = null;
let pressed = null;
canvas.addEventListener('pointerdown', (e) => {
  // Captured, a drag goes on when the pointer leaves the canvas; a pointer the browser does not
  // know (one made by a script) cannot be captured and is followed while it stays over it.
  try { canvas.setPointerCapture(e.pointerId); } catch { /* followed uncaptured */ }
  pointers.set(e.pointerId, at(e));
  pressed = pointers.size === 1 ? at(e) : null;
  canvas.classList.add('dragging');
  if (pointers.size === 2) pinch = pinchOf();
});
canvas.addEventListener('pointermove', (e) => {
  if (!measuring || measured.length === 2) $('pointer').textContent = pointerText(e);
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
canvas.addEventListener('pointerleave', () => { if (!measuring) $('pointer').textContent = ''; });
for (const type of ['pointerup', 'pointercancel']) {
  canvas.addEventListener(type, (e) => {
    const start = pressed;
    pointers.delete(e.pointerId);
    if (pointers.size < 2) pinch = null;
    if (pointers.size === 0) canvas.classList.remove('dragging');
    pressed = null;
    if (type === 'pointerup' && measuring && start) {
      const end = at(e);
      if (Math.hypot(end[0] - start[0], end[1] - start[1]) < 4) {
        // The click undoes its own tiny drag: the point is where it was pressed.
        viewer.panBy(start[0] - end[0], start[1] - end[1]);
        measureAt(start);
      }
    }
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

// ---- Files named by the address. ----

// A file the server cannot give (removed since, say) is a page that says so, never the text of
// the server's answer read as a file.
async function openUrl(url, name, show) {
  try {
    const response = await fetch(url);
    if (!response.ok) {
      const status = `${response.status} ${response.statusText}`.trim();
      return viewer.failed(name, `the server could not give it (${status})`, { show });
    }
    return viewer.open(new Uint8Array(await response.arrayBuffer()), name, { show });
  } catch (e) {
    return viewer.failed(name, `it could not be fetched (${e.message})`, { show });
  }
}

// Files named to `pavocals view` are listed by its server in files.json, which the page is
// pointed at by ?list=; ?file=URL names one file (of this server, or of one that allows it).
const list = query.get('list');
if (list) {
  const names = await (await fetch(list)).json();
  for (const [i, { url, name }] of names.entries()) await openUrl(url, name, i === 0);
}
// ?iiif=URL/info.json shows an image of a IIIF Image API service (`pavocals serve`) tile by
// tile, for files too large to fetch whole.
for (const address of query.getAll('iiif')) {
  await viewer.openIiif(new URL(address, location.href).href, { show: viewer.viewState().pages === 0 });
}
for (const url of query.getAll('file')) {
  const name = decodeURIComponent(new URL(url, location.href).pathname.split('/').pop() || url);
  await openUrl(url, name, viewer.viewState().pages === 0);
}
await followLink();
linked = true;
window.addEventListener('hashchange', () => followLink());
describe(viewer);
document.body.dataset.ready = 'true';
