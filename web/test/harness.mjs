// What the viewer's tests and its benchmark share: pictures made with the native build's
// command, a loopback server of the built page and those pictures, and headless Chromium.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const nativeBuild = path.resolve(process.env.PAVOCALS_BUILD ?? path.join(sourceDir, 'build'));
export const webBuild = path.resolve(process.env.PAVOCALS_WEB_BUILD ?? path.join(sourceDir, 'build-web'));
export const siteDir = path.join(webBuild, 'site');
const pavocals = path.join(nativeBuild, 'bin', 'pavocals');
const images = path.join(nativeBuild, 'bin', 'e2e_images');

export function run(program, ...args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0 && r.status !== 3) {
    throw new Error(`${program} ${args.join(' ')}: ${r.status}\n${r.stderr}`);
  }
  return r;
}

export function command(...args) { return run(pavocals, ...args); }

// A drawing WIDTH x HEIGHT as PBM in dir, with the given view perspective.
export function picture(dir, name, width, height, perspective = 1, dpi = 300, seed = 7) {
  const out = path.join(dir, `${name}.pbm`);
  if (!fs.existsSync(out)) {
    execFileSync(images, ['drawing', String(width), String(height), String(seed), String(dpi),
      String(perspective), out]);
  }
  return out;
}

// PBM (P4, comments allowed) -> { width, height, rowBytes, bits }.
export function readPbm(file) {
  const data = fs.readFileSync(file);
  let at = 0;
  const tokens = [];
  while (tokens.length < 3) {
    while (/\s/.test(String.fromCharCode(data[at]))) ++at;
    if (data[at] === 0x23) { while (data[at] !== 0x0a) ++at; continue; }
    let t = '';
    while (!/\s/.test(String.fromCharCode(data[at]))) t += String.fromCharCode(data[at++]);
    tokens.push(t);
  }
  ++at;
  const [magic, w, h] = tokens;
  if (magic !== 'P4') throw new Error(`${file} is not a binary PBM`);
  const width = +w, height = +h;
  return { width, height, rowBytes: (width + 7) >> 3, bits: data.subarray(at) };
}

export function pbmPixel(pbm, x, y) { // 1 black
  return (pbm.bits[y * pbm.rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// The share of white in the factor x factor box (bx, by), 0 to 255, rounded as the module's
// reduction rounds it; boxes at the edges count only the pixels they hold.
export function boxGrey(pbm, factor, bx, by) {
  const x1 = Math.min(pbm.width, (bx + 1) * factor), y1 = Math.min(pbm.height, (by + 1) * factor);
  let black = 0, area = 0;
  for (let y = by * factor; y < y1; ++y) {
    for (let x = bx * factor; x < x1; ++x) { black += pbmPixel(pbm, x, y); ++area; }
  }
  return Math.floor((2 * 255 * (area - black) + area) / (2 * area));
}

const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.json': 'application/json' };

// Serves the built site at / and the files of `filesDir` at /files/NAME, on 127.0.0.1 only;
// a request names a file by its last path part, never a path of its own.
export async function serve(filesDir, extraRoots = {}) {
  const roots = { '': siteDir, files: filesDir, ...extraRoots };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const parts = url.pathname.split('/').filter(Boolean);
    const [root, name] = parts.length === 2 ? parts : ['', parts[0] ?? 'index.html'];
    const dir = roots[root];
    const file = dir && name && !name.startsWith('.') ? path.join(dir, path.basename(name)) : null;
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Debian's Chromium, headless, with everything that would reach the network on its own off.
export const CHROMIUM_ARGS = ['--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-default-apps', '--disable-extensions', '--no-first-run',
  '--disable-domain-reliability', '--disable-client-side-phishing-detection',
  '--metrics-recording-only', '--no-default-browser-check', '--no-sandbox',
  '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
  '--enable-precise-memory-info', '--js-flags=--expose-gc'];

export async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true, args: CHROMIUM_ARGS });
}

// A page of the viewer, ready, with any request off the loopback server failing the test.
export async function viewerPage(browser, url,
  { width = 800, height = 600, query = '', ratio = 1, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width, height },
    deviceScaleFactor: ratio, ...options });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) outside.push(r.url()); });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(url + query);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, context, outside, errors };
}

// Opens fixture `name` (served under /files/) in the page's viewer and waits for it drawn.
export async function openFixture(page, name) {
  return page.evaluate(async (n) => {
    const bytes = new Uint8Array(await (await fetch(`files/${n}`)).arrayBuffer());
    const v = window.pavocalsViewer;
    await v.open(bytes, n);
    return v.drawn();
  }, name);
}

// The canvas as an array of its red channel (the page is grey), with its size.
export async function canvasGrey(page) {
  return page.evaluate(() => {
    const c = window.pavocalsViewer.canvas;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const grey = new Array(c.width * c.height);
    for (let i = 0; i < grey.length; ++i) grey[i] = d[4 * i];
    return { width: c.width, height: c.height, grey };
  });
}

// The page as the screen shows it, in device pixels: the red channel of a screenshot within
// `clip` (device pixels), decoded by the browser in a page of its own.
export async function screenGrey(page, clip) {
  const png = (await page.screenshot({ type: 'png' })).toString('base64');
  const blank = await page.context().newPage();
  try {
    return await blank.evaluate(async ([data, { x, y, width, height }]) => {
      const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const c = new OffscreenCanvas(width, height);
      const g = c.getContext('2d');
      g.drawImage(image, -x, -y);
      const d = g.getImageData(0, 0, width, height).data;
      const grey = new Array(width * height);
      for (let i = 0; i < grey.length; ++i) grey[i] = d[4 * i];
      return { width, height, grey };
    }, [png, clip]);
  } finally {
    await blank.close();
  }
}

// What a test file's before() started, stopped and removed again.
export async function tearDown({ browser, server, dir }) {
  await browser?.close();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

export const BACKGROUND = 0x5a; // the canvas around the image

// Every canvas pixel against `expected(x, y)` for the w x h image drawn with `centre` at
// `scale`, the background elsewhere: image pixel (x, y) is drawn at (x + ex, y + ey), in whole
// pixels.
export function assertView(shot, [cx, cy], scale, w, h, expected, label) {
  const ex = Math.round(shot.width / 2 - cx * scale), ey = Math.round(shot.height / 2 - cy * scale);
  let wrong = 0, first = null;
  for (let sy = 0; sy < shot.height; ++sy) {
    for (let sx = 0; sx < shot.width; ++sx) {
      const x = sx - ex, y = sy - ey;
      const want = x >= 0 && y >= 0 && x < w && y < h ? expected(x, y) : BACKGROUND;
      const got = shot.grey[sy * shot.width + sx];
      if (got !== want) { ++wrong; first ??= { sx, sy, got, want }; }
    }
  }
  assert.equal(wrong, 0, `${label}: ${wrong} pixels differ, first ${JSON.stringify(first)}`);
}

// The same at 1:1 over a w x h image centred in view.
export function assertCentred(shot, w, h, expected, label) {
  assertView(shot, [w / 2, h / 2], 1, w, h, expected, label);
}
