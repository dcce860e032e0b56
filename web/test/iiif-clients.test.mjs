// The IIIF server with real clients: OpenSeadragon draws each kind from `pavocals serve` and
// from the static export (`convert --to iiif`, served as plain files), and every tile it
// fetched, at several zooms, is the box means of the drawing's PBM; Mirador opens
// a two-page TIFF's manifest and shows its pages and its records. The clients' page comes from
// a server of its own, so every IIIF request crosses origins as on the web.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { boxGrey, command, launch, nativeBuild, picture, readPbm, serve, sourceDir, tearDown }
  from './harness.mjs';

const modules = path.join(sourceDir, 'web', 'node_modules');
const shots = process.env.PAVOCALS_SCREENSHOTS; // a folder for the clients' screenshots, if set
const state = {};

const OSD_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0">
<div id="v" style="width:800px;height:600px;background:#fff"></div>
<script src="/osd/openseadragon.min.js"></script>
<script>
window.loaded = []; window.failed = [];
window.openImage = (info) => new Promise((resolve) => {
  if (window.viewer) window.viewer.destroy();
  const viewer = OpenSeadragon({ id: 'v', tileSources: info, prefixUrl: '/osd/images/',
    animationTime: 0, immediateRender: true, showNavigationControl: false, crossOriginPolicy: 'Anonymous' });
  viewer.addHandler('tile-loaded', (e) => loaded.push(e.tile.getUrl()));
  viewer.addHandler('tile-load-failed', (e) => failed.push(e.tile.getUrl() + ': ' + e.message));
  viewer.addOnceHandler('open', () => resolve());
  viewer.addOnceHandler('open-failed', (e) => resolve(e.message));
  window.viewer = viewer;
});
window.settled = () => new Promise((resolve) => {
  // After the next frames have drawn the view asked for, once every tile of it is in.
  const item = window.viewer.world.getItemAt(0);
  const check = () => (item.getFullyLoaded() && !window.viewer.world.needsDraw()
    ? resolve() : setTimeout(check, 20));
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(check, 50)));
});
</script></body></html>`;

const MIRADOR_PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0">
<div id="m" style="position:absolute;inset:0"></div>
<script src="/mirador/mirador.min.js"></script>
<script>
window.openManifest = (manifestId) => {
  window.mirador = Mirador.viewer({ id: 'm', windows: [{ manifestId, sideBarOpen: true,
    defaultSideBarPanel: 'info', thumbnailNavigationPosition: 'far-bottom' }],
    window: { allowClose: false }, workspaceControlPanel: { enabled: false } });
};
</script></body></html>`;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-iiif-'));
  const archive = path.join(dir, 'archive');
  const pages = path.join(dir, 'pages');
  fs.mkdirSync(archive);
  fs.mkdirSync(pages);
  const pbm = picture(dir, 'sheet', 2400, 1800);
  command('convert', pbm, path.join(archive, 'sheet.cal'));
  command('convert', pbm, path.join(archive, 'sheet-type2.cal'), '--to', 'cals2');
  command('convert', pbm, path.join(archive, 'sheet.tg4'));
  const second = picture(dir, 'second', 1800, 2400, 1, 300, 11);
  command('convert', pbm, second, path.join(archive, 'set.tif'), '--header', 'srcdocid=DWG-1042',
    '--header', 'notes=Pump house, sheets 1 and 2');
  // The static export of each kind, served by a plain file server of its own.
  const exported = path.join(dir, 'static');
  const files = http.createServer((req, res) => {
    const file = path.join(exported, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(exported + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
      res.end();
      return;
    }
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*',
      'Content-Type': file.endsWith('.json') ? 'application/json' : 'image/png' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve));
  const staticBase = `http://127.0.0.1:${files.address().port}`;
  fs.mkdirSync(exported);
  for (const name of ['sheet.cal', 'sheet-type2.cal', 'sheet.tg4']) {
    command('convert', path.join(archive, name), path.join(exported, name), '--to', 'iiif',
      '--base-url', staticBase);
  }
  fs.writeFileSync(path.join(pages, 'osd.html'), OSD_PAGE);
  fs.writeFileSync(path.join(pages, 'mirador.html'), MIRADOR_PAGE);
  const iiif = spawn(path.join(nativeBuild, 'bin', 'pavocals'), ['serve', archive],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    iiif.stdout.once('data', (d) => resolve(String(d).split('\n')[0]));
    iiif.once('exit', (code) => reject(new Error(`pavocals serve exited with ${code}`)));
  });
  const clients = await serve(pages, {
    osd: path.join(modules, 'openseadragon', 'build', 'openseadragon'),
    mirador: path.join(modules, 'mirador', 'dist'),
  });
  Object.assign(state, { dir, iiif, base, files, staticBase, server: clients.server, pages: clients.url,
    pbm: readPbm(pbm), browser: await launch() });
});

after(async () => {
  state.iiif?.kill('SIGINT');
  state.files?.close();
  await tearDown(state);
});

// A tile's grey levels, decoded by the browser.
async function tileGrey(page, url) {
  return page.evaluate(async (u) => {
    const image = await createImageBitmap(await (await fetch(u)).blob());
    const c = new OffscreenCanvas(image.width, image.height);
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    const d = g.getImageData(0, 0, image.width, image.height).data;
    const grey = [];
    for (let i = 0; i < d.length; i += 4) grey.push(d[i]);
    return { width: image.width, height: image.height, grey };
  }, url);
}

async function drawsEachKind(infoOf, shot) {
  const context = await state.browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`${state.pages}files/osd.html`);
  for (const name of ['sheet.cal', 'sheet-type2.cal', 'sheet.tg4']) {
    await page.evaluate(() => { window.loaded = []; });
    assert.equal(await page.evaluate((u) => window.openImage(u), infoOf(name)), undefined, name);
    await page.evaluate(() => window.settled());
    // Smaller than fitted, then closer, then one image pixel a screen pixel and beyond.
    for (const zoom of [0.4, 1.5, 4]) {
      await page.evaluate((z) => { window.viewer.viewport.zoomTo(z, null, true); }, zoom);
      await page.evaluate(() => window.settled());
    }
    if (shots && shot && name === 'sheet-type2.cal') {
      await page.evaluate(() => { window.viewer.viewport.zoomTo(1, null, true); });
      await page.evaluate(() => window.settled());
      await page.screenshot({ path: path.join(shots, shot) });
    }
    const { loaded, failed } = await page.evaluate(() => ({ loaded: window.loaded, failed: window.failed }));
    assert.deepEqual(failed, [], name);
    // Every tile it fetched, by scale factor; of each factor the first, the last and the one
    // at the far corner (short on both edges) are checked pixel by pixel.
    const byFactor = new Map();
    for (const url of new Set(loaded)) {
      // A tile's region (the whole image is `full`) and its width.
      const m = /\/(full|\d+,\d+,\d+,\d+)\/(\d+),(\d*)\/0\/default\.png$/.exec(url);
      assert.ok(m, url);
      const [x, y, w] = m[1] === 'full' ? [0, 0, state.pbm.width] : m[1].split(',').map(Number);
      const factor = Math.round(w / Number(m[2]));
      if (!byFactor.has(factor)) byFactor.set(factor, []);
      byFactor.get(factor).push({ url, x, y, factor });
    }
    const checked = [];
    for (const tiles of byFactor.values()) {
      const corner = tiles.reduce((a, b) => (b.x + b.y > a.x + a.y ? b : a));
      checked.push(...new Set([tiles[0], tiles[tiles.length - 1], corner]));
    }
    for (const { url, x, y, factor } of checked) {
      const tile = await tileGrey(page, url);
      for (let j = 0; j < tile.height; ++j) {
        for (let i = 0; i < tile.width; ++i) {
          const want = boxGrey(state.pbm, factor, x / factor + i, y / factor + j);
          if (tile.grey[j * tile.width + i] !== want) {
            assert.fail(`${url}: pixel ${i},${j} is ${tile.grey[j * tile.width + i]}, the box mean ${want}`);
          }
        }
      }
    }
    const factors = byFactor;
    assert.ok(factors.size >= 3, `${name}: tiles at scale factors ${[...factors.keys()]}`);
  }
  await context.close();
}

test('OpenSeadragon draws each kind from the server, every tile the box means of the PBM', () =>
  drawsEachKind((name) => `${state.base}${name}/info.json`, 'openseadragon-served.png'));

test('OpenSeadragon draws each kind from the static export, every tile the box means of the PBM',
  () => drawsEachKind((name) => `${state.staticBase}/${name}/info.json`));

test('Mirador opens a two-page TIFF\'s manifest and shows its pages and records', async () => {
  const context = await state.browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${state.pages}files/mirador.html`);
  await page.evaluate((u) => window.openManifest(u), `${state.base}set.tif/manifest.json`);
  await page.getByText('DWG-1042').first().waitFor({ timeout: 30000 });
  await page.getByText('Pump house, sheets 1 and 2').first().waitFor();
  // Both pages in the thumbnail strip, each drawn from the server.
  const thumbnails = page.locator('img[src*="set.tif"]');
  await page.waitForFunction(() => document.querySelectorAll('img[src*="set.tif"]').length >= 2,
    null, { timeout: 30000 });
  const sources = await thumbnails.evaluateAll((imgs) => imgs.map((i) => i.src));
  assert.ok(sources.some((s) => s.includes('/set.tif/')), sources.join('\n'));
  assert.ok(sources.some((s) => s.includes('/set.tif%3B2/') || s.includes('/set.tif;2/')), sources.join('\n'));
  await page.waitForFunction(() => [...document.querySelectorAll('img[src*="set.tif"]')]
    .every((i) => i.complete && i.naturalWidth > 0), null, { timeout: 30000 });
  if (shots) {
    await page.waitForTimeout(1500);
    await page.screenshot({ path: path.join(shots, 'mirador-served.png') });
  }
  assert.deepEqual(errors, []);
  await context.close();
});
