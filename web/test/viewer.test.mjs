// The viewer in headless Chromium, driven through its API and through real key, wheel and
// pointer events; its pixels checked against the native command's decode of the same files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  boxGrey, canvasGrey, command, launch, openFixture, pbmPixel, picture, readPbm, screenGrey, serve, viewerPage, tearDown, assertView,
} from './harness.mjs';

let dir, server, url, browser;
const KINDS = [['cals1', 'drawing.cal', 'CALS Type 1'], ['cals2', 'drawing2.cal', 'CALS Type 2'],
  ['tiledg4', 'drawing.tg4', 'tiled G4']];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-'));
  // Not a multiple of 8 nor of a tile, so that the edge boxes and the row tails are seen.
  const pbm = picture(dir, 'drawing', 1203, 901, 1, 300);
  for (const [kind, name] of KINDS) {
    command('convert', pbm, path.join(dir, name), '--to', kind);
    command('convert', path.join(dir, name), path.join(dir, `${name}.pbm`));
  }
  const turned = picture(dir, 'turned', 700, 500, 6, 200, 11);
  command('convert', turned, path.join(dir, 'turned.cal'));
  command('convert', path.join(dir, 'turned.cal'), path.join(dir, 'turned-upright.pbm'),
    '--auto-orient');
  // A Type 1 file cut in its coded data: the module keeps the rows before the cut.
  const whole = fs.readFileSync(path.join(dir, 'drawing.cal'));
  fs.writeFileSync(path.join(dir, 'cut.cal'), whole.subarray(0, 2048 + (whole.length - 2048) / 3));
  command('convert', path.join(dir, 'cut.cal'), path.join(dir, 'cut.pbm'));
  fs.writeFileSync(path.join(dir, 'junk.bin'), Buffer.from('not a drawing at all'.repeat(200)));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

describe('each kind', () => {
  for (const [, name, kind] of KINDS) {
    test(`${kind}: its facts, and at 1:1 the pixels of the native decode`, async () => {
      const { page, context, outside, errors } = await viewerPage(browser, url);
      const state = await openFixture(page, name);
      assert.equal(state.file.kind, kind);
      const info = JSON.parse(command('info', '--json', path.join(dir, name)).stdout);
      const facts = Array.isArray(info) ? info[0] : info;
      assert.deepEqual([state.file.width, state.file.height, state.file.xResolution],
        [facts.width, facts.height, facts.dpi]);
      assert.equal(state.fitted, true);
      assert.equal(state.file.incomplete, false);
      const pbm = readPbm(path.join(dir, `${name}.pbm`));
      // The image's right and bottom edges in view: the last columns and rows are drawn.
      await page.evaluate(() => window.pavocalsViewer.view({ centre: [1000, 700], scale: 1 }));
      const shot = await canvasGrey(page);
      assertView(shot, [1000, 700], 1, pbm.width, pbm.height,
        (x, y) => (pbmPixel(pbm, x, y) ? 0 : 255), kind);
      assert.deepEqual(outside, [], 'no request leaves the loopback server');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

// What the screen shows, not only the canvas: its backing store is the device pixels it covers
// and starts on a whole one, so the browser draws it without resampling at any pixel ratio.
test('at 1:1 the screen shows the pixels of the native decode at every device pixel ratio', async () => {
  const pbm = readPbm(path.join(dir, 'drawing.cal.pbm'));
  for (const ratio of [1, 1.1, 1.25, 1.5, 2]) {
    const { page, context } = await viewerPage(browser, url, { width: 640, height: 480, ratio });
    await openFixture(page, 'drawing.cal');
    await page.evaluate(() => window.pavocalsViewer.view({ centre: [1000, 700], scale: 1 }));
    // The scale bar and the pointer's place are drawn over the canvas; here only it is seen.
    await page.$$eval('#scalebar, #pointer', (nodes) => nodes.forEach((n) => { n.style.display = 'none'; }));
    const placed = await page.evaluate(() => {
      const c = window.pavocalsViewer.canvas;
      const r = c.getBoundingClientRect();
      const d = devicePixelRatio;
      return { x: r.left * d, y: r.top * d, width: r.width * d, height: r.height * d,
        store: [c.width, c.height], ratio: d };
    });
    for (const side of ['x', 'y', 'width', 'height']) {
      // Within layout's unit, 1/64 of a CSS pixel.
      assert.ok(Math.abs(placed[side] - Math.round(placed[side])) < placed.ratio / 64,
        `${ratio}: the canvas's ${side} is ${placed[side]} device pixels`);
      placed[side] = Math.round(placed[side]);
    }
    assert.deepEqual(placed.store, [placed.width, placed.height], `${ratio}: backing store`);
    const shot = await screenGrey(page, placed);
    assertView(shot, [1000, 700], 1, pbm.width, pbm.height,
      (x, y) => (pbmPixel(pbm, x, y) ? 0 : 255), `device pixel ratio ${ratio}`);
    // At 4:1 each image pixel is four by four device pixels, none of them grey.
    await page.evaluate(() => window.pavocalsViewer.view({ centre: [1100, 800], scale: 4 }));
    assertView(await screenGrey(page, placed), [1100 * 4, 800 * 4], 1, pbm.width * 4,
      pbm.height * 4, (x, y) => (pbmPixel(pbm, x >> 2, y >> 2) ? 0 : 255), `4:1 at ${ratio}`);
    await context.close();
  }
});

// Box sizes that fit in one tile, and one whose boxes span two (at 1:3 the image is 401 grey
// pixels wide; the second tile starts at source column 768).
for (const factor of [8, 3]) {
  test(`at 1:${factor} the grey levels are the share of white in each box`, async () => {
    const { page, context } = await viewerPage(browser, url);
    await openFixture(page, 'drawing.tg4');
    const pbm = readPbm(path.join(dir, 'drawing.tg4.pbm'));
    const centre = [factor * 200, factor * 150];
    const state = await page.evaluate(([c, s]) => window.pavocalsViewer.view({ centre: c, scale: s }),
      [centre, 1 / factor]);
    assert.equal(state.factor, factor);
    const shot = await canvasGrey(page);
    assertView(shot, centre, 1 / factor, Math.ceil(pbm.width / factor),
      Math.ceil(pbm.height / factor), (x, y) => boxGrey(pbm, factor, x, y), `1:${factor}`);
    await context.close();
  });
}

test('upright by the view perspective, or as stored', async () => {
  const { page, context } = await viewerPage(browser, url);
  let state = await openFixture(page, 'turned.cal');
  assert.equal(state.file.viewPerspective, 6);
  assert.deepEqual([state.displayedWidth, state.displayedHeight], [500, 700]);
  const upright = readPbm(path.join(dir, 'turned-upright.pbm'));
  state = await page.evaluate(() => window.pavocalsViewer.view({ centre: [250, 350], scale: 1 }));
  let shot = await canvasGrey(page);
  assertView(shot, [250, 350], 1, 500, 700, (x, y) => (pbmPixel(upright, x, y) ? 0 : 255), 'upright');
  await page.click('#stored');
  state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.equal(state.upright, false);
  assert.deepEqual([state.displayedWidth, state.displayedHeight], [700, 500]);
  const stored = readPbm(path.join(dir, 'turned.pbm'));
  await page.evaluate(() => window.pavocalsViewer.view({ centre: [350, 250], scale: 1 }));
  shot = await canvasGrey(page);
  assertView(shot, [350, 250], 1, 700, 500, (x, y) => (pbmPixel(stored, x, y) ? 0 : 255), 'stored');
  await context.close();
});

test('a damaged file shows what loaded, with a warning', async () => {
  const { page, context } = await viewerPage(browser, url);
  const state = await openFixture(page, 'cut.cal');
  assert.equal(state.file.incomplete, true);
  assert.ok(await page.isVisible('#warning'));
  assert.match(await page.textContent('#warning'), /damaged/);
  const cut = readPbm(path.join(dir, 'cut.pbm'));
  await page.evaluate(() => window.pavocalsViewer.view({ centre: [400, 300], scale: 1 }));
  const shot = await canvasGrey(page);
  assertView(shot, [400, 300], 1, cut.width, cut.height, (x, y) => (pbmPixel(cut, x, y) ? 0 : 255), 'cut');
  // A file the module refuses is a page that says why.
  await openFixture(page, 'junk.bin');
  assert.match(await page.textContent('#warning'), /not a CALS or tiled G4 file/);
  await context.close();
});

test('wheel zooms around the pointer, dragging pans, double-click zooms in', async () => {
  const { page, context } = await viewerPage(browser, url);
  const fitted = await openFixture(page, 'drawing.cal');
  const box = await page.locator('#view').boundingBox();
  const point = [box.x + 200, box.y + 150];
  const under = (s) => [s.centre[0] + (200 - box.width / 2) / s.scale,
    s.centre[1] + (150 - box.height / 2) / s.scale];
  await page.mouse.move(...point);
  await page.mouse.wheel(0, -200);
  let state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.ok(state.scale > fitted.scale * 1.2, `zoomed in: ${state.scale}`);
  assert.equal(state.fitted, false);
  under(fitted).forEach((v, i) => assert.ok(Math.abs(v - under(state)[i]) < 0.5, 'the point under the pointer stays'));
  const before = state;
  await page.mouse.move(...point);
  await page.mouse.down();
  await page.mouse.move(point[0] + 60, point[1] - 40, { steps: 4 });
  await page.mouse.up();
  state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.ok(Math.abs(state.centre[0] - (before.centre[0] - 60 / state.scale)) < 1e-6);
  assert.ok(Math.abs(state.centre[1] - (before.centre[1] + 40 / state.scale)) < 1e-6);
  await page.mouse.dblclick(...point);
  const zoomed = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.ok(Math.abs(zoomed.scale - state.scale * 2) < 1e-9);
  await context.close();
});

test('files picked or dropped become pages, the first of each batch shown', async () => {
  const { page, context } = await viewerPage(browser, url);
  await page.setInputFiles('#pick', ['drawing.tg4', 'drawing.cal'].map((n) => path.join(dir, n)));
  let state = await page.evaluate(async () => {
    while (window.pavocalsViewer.viewState().pages < 2) await new Promise((r) => setTimeout(r, 5));
    return window.pavocalsViewer.drawn();
  });
  assert.deepEqual([state.page, state.file.fileName], [0, 'drawing.tg4']);
  state = await page.evaluate(async () => {
    const bytes = await (await fetch('files/turned.cal')).arrayBuffer();
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'turned.cal'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: data,
      bubbles: true, cancelable: true }));
    while (window.pavocalsViewer.viewState().pages < 3) await new Promise((r) => setTimeout(r, 5));
    return window.pavocalsViewer.drawn();
  });
  assert.deepEqual([state.page, state.file.fileName, state.file.viewPerspective], [2, 'turned.cal', 6]);
  assert.equal(await page.textContent('#pageno'), 'page 3 of 3');
  await context.close();
});

test('two pointers pinch: the scale follows their distance, around their middle', async () => {
  const { page, context } = await viewerPage(browser, url);
  const before = await openFixture(page, 'drawing.cal');
  const after = await page.evaluate(async () => {
    const v = window.pavocalsViewer;
    const c = v.canvas;
    const r = c.getBoundingClientRect();
    const send = (type, id, x, y) => c.dispatchEvent(new PointerEvent(type, { pointerId: id,
      pointerType: 'touch', isPrimary: id === 1, clientX: r.left + x, clientY: r.top + y,
      bubbles: true }));
    // Both fingers 100 pixels either side of (200, 150), then 200 either side.
    send('pointerdown', 1, 100, 150);
    send('pointerdown', 2, 300, 150);
    send('pointermove', 1, 0, 150);
    send('pointermove', 2, 400, 150);
    send('pointerup', 1, 0, 150);
    send('pointerup', 2, 400, 150);
    return v.drawn();
  });
  // One finger at a time: each move pans the image with the fingers' middle and zooms around
  // it by the change of their distance, 200 to 300 to 400 in all.
  assert.ok(Math.abs(after.scale - before.scale * 2) < 1e-9, `${after.scale} / ${before.scale}`);
  const w = await page.evaluate(() => window.pavocalsViewer.canvas.width);
  const h = await page.evaluate(() => window.pavocalsViewer.canvas.height);
  const under = (s, [x, y]) => [s.centre[0] + (x - w / 2) / s.scale, s.centre[1] + (y - h / 2) / s.scale];
  const heldAt = under(before, [200, 150]);
  under(after, [200, 150]).forEach((v, i) => assert.ok(Math.abs(v - heldAt[i]) < 1e-6,
    'the point between the fingers stays under them'));
  await context.close();
});

test('the keyboard alone: zoom, pan, 1:1, fit, as stored, pages, save; every control labelled', async () => {
  const { page, context } = await viewerPage(browser, url);
  await page.evaluate(async () => {
    for (const n of ['drawing.cal', 'drawing.tg4']) {
      const bytes = new Uint8Array(await (await fetch(`files/${n}`)).arrayBuffer());
      await window.pavocalsViewer.open(bytes, n, { show: n === 'drawing.cal' });
    }
  });
  const state = () => page.evaluate(() => window.pavocalsViewer.drawn());
  await page.focus('#view');
  const fitted = await state();
  assert.deepEqual([fitted.page, fitted.pages], [0, 2]);
  await page.keyboard.press('+');
  assert.ok((await state()).scale > fitted.scale);
  await page.keyboard.press('1');
  const actual = await state();
  assert.equal(actual.scale, 1);
  await page.keyboard.press('ArrowRight');
  const width = await page.evaluate(() => window.pavocalsViewer.canvas.width);
  assert.ok(Math.abs((await state()).centre[0] - (actual.centre[0] + width / 10)) < 1e-9,
    'a tenth of the window');
  await page.keyboard.press('0');
  assert.equal((await state()).fitted, true);
  await page.keyboard.press('o');
  assert.equal((await state()).upright, false);
  await page.keyboard.press('PageDown');
  const second = await state();
  assert.equal(second.page, 1);
  assert.equal(second.file.kind, 'tiled G4');
  assert.equal(await page.textContent('#pageno'), 'page 2 of 2');
  // s saves the view as drawn, as a PNG of the canvas's size.
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('s')]);
  assert.equal(download.suggestedFilename(), 'drawing-view.png');
  const png = fs.readFileSync(await download.path());
  const canvasSize = await page.evaluate(() => [window.pavocalsViewer.canvas.width,
    window.pavocalsViewer.canvas.height]);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], canvasSize);
  // Tab reaches the buttons, Enter presses them.
  await page.focus('#previous');
  await page.keyboard.press('Enter');
  assert.equal((await state()).page, 0);
  const unlabelled = await page.$$eval('button, input, canvas', (els) =>
    els.filter((e) => !e.getAttribute('aria-label')).map((e) => e.id));
  assert.deepEqual(unlabelled, []);
  await context.close();
});
