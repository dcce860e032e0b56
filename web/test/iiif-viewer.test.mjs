// The viewer's IIIF mode, ?iiif=URL/info.json, against `pavocals serve`: the drawing shown tile
// by tile from the server, pixel for pixel at 1:1 and box mean for box mean below it, upright
// as the server turns it; no request goes anywhere but the two loopback servers.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  boxGrey, canvasGrey, command, launch, nativeBuild, pbmPixel, picture, readPbm, serve, tearDown, viewerPage, assertView,
} from './harness.mjs';

const state = {};

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-iiif-'));
  const archive = path.join(dir, 'archive');
  fs.mkdirSync(archive);
  // Wider than two of the server's 512-pixel tiles and not a multiple of one, nor of 8.
  const pbm = picture(dir, 'drawing', 1203, 901, 1, 300);
  command('convert', pbm, path.join(archive, 'drawing.cal'));
  command('convert', path.join(archive, 'drawing.cal'), path.join(dir, 'drawing.cal.pbm'));
  command('convert', picture(dir, 'turned', 700, 500, 6, 200, 11), path.join(archive, 'turned.cal'), '--to', 'cals2');
  command('convert', path.join(archive, 'turned.cal'), path.join(dir, 'turned-upright.pbm'), '--auto-orient');
  const iiif = spawn(path.join(nativeBuild, 'bin', 'pavocals'), ['serve', archive, '--port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  state.base = await new Promise((resolve, reject) => {
    iiif.stdout.once('data', (d) => resolve(String(d).split('\n')[0].trim()));
    iiif.once('exit', (code) => reject(new Error(`pavocals serve exited with ${code}`)));
  });
  Object.assign(state, { dir, iiif, ...(await serve(dir)), browser: await launch() });
});

after(async () => {
  state.iiif?.kill('SIGINT');
  await tearDown(state);
});

test('?iiif= shows the served drawing tile by tile, exact at 1:1 and at the served reductions', async () => {
  // What the page asks of servers other than its own: the IIIF server's, each request.
  const { page, context, errors, outside: requests } = await viewerPage(state.browser, state.url,
    { query: `?iiif=${encodeURIComponent(`${state.base}drawing.cal/info.json`)}` });
  const pbm = readPbm(path.join(state.dir, 'drawing.cal.pbm'));
  let s = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.deepEqual([s.file.kind, s.file.width, s.file.height, s.file.iiif],
    ['IIIF image', 1203, 901, `${state.base}drawing.cal`]);
  for (const [centre, scale] of [[[1000, 700], 1], [[600, 450], 1 / 2], [[600, 450], 1 / 4]]) {
    s = await page.evaluate(([c, k]) => window.pavocalsViewer.view({ centre: c, scale: k }), [centre, scale]);
    const factor = 1 / scale;
    assert.equal(s.factor, factor);
    assertView(await canvasGrey(page), centre, scale, Math.ceil(pbm.width / factor),
      Math.ceil(pbm.height / factor), factor === 1 ? (x, y) => (pbmPixel(pbm, x, y) ? 0 : 255)
        : (x, y) => boxGrey(pbm, factor, x, y), `1:${factor}`);
  }
  const tiles = requests.filter((r) => r.startsWith(state.base) && r.endsWith('/0/default.png'));
  assert.ok(tiles.length >= 4, `${tiles.length} tiles asked`);
  assert.deepEqual(requests.filter((r) => !r.startsWith(state.base)), [], 'only the two loopback servers');
  assert.equal(await page.isDisabled('#savepdf'), true, 'the page holds no file to save');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a served image stands upright as the server turns it, and the view turns it further', async () => {
  const { page, context } = await viewerPage(state.browser, state.url,
    { query: `?iiif=${encodeURIComponent(`${state.base}turned.cal/info.json`)}` });
  const upright = readPbm(path.join(state.dir, 'turned-upright.pbm'));
  let s = await page.evaluate(() => window.pavocalsViewer.view({ centre: [250, 350], scale: 1 }));
  assert.deepEqual([s.displayedWidth, s.displayedHeight], [500, 700]);
  assertView(await canvasGrey(page), [250, 350], 1, 500, 700,
    (x, y) => (pbmPixel(upright, x, y) ? 0 : 255), 'upright');
  await page.evaluate(() => window.pavocalsViewer.rotate(2));
  s = await page.evaluate(() => window.pavocalsViewer.view({ centre: [250, 350], scale: 1 }));
  assertView(await canvasGrey(page), [250, 350], 1, 500, 700,
    (x, y) => (pbmPixel(upright, 499 - x, 699 - y) ? 0 : 255), 'turned half');
  // A service that is not there is a page that says so.
  await page.evaluate((u) => window.pavocalsViewer.openIiif(u), `${state.base}missing.cal/info.json`);
  assert.match((await page.evaluate(() => window.pavocalsViewer.drawn())).file.error, /answered 404/);
  await context.close();
});
