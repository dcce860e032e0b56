// The page's limits and its states without an image: the pixel budget against a header that
// claims more than the tab should hold, panning that keeps the drawing in view, controls that
// say when they cannot act, files the server cannot give, pages closed, and a page opened from
// a file rather than a server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  canvasGrey, command, launch, openFixture, picture, serve, siteDir, tearDown, viewerPage,
} from './harness.mjs';

let dir, server, url, browser;
const MiB = 2 ** 20;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-limits-'));
  command('convert', picture(dir, 'drawing', 1203, 901, 1, 300), path.join(dir, 'drawing.cal'));
  // A Type 1 header that claims 99999 x 99999 pixels over 64 bytes of data: 2,112 bytes.
  const whole = fs.readFileSync(path.join(dir, 'drawing.cal'));
  const header = Buffer.from(whole.subarray(0, 2048));
  const at = header.indexOf('rpelcnt: 001203,000901');
  header.write('rpelcnt: 099999,099999', at, 'latin1');
  fs.writeFileSync(path.join(dir, 'huge.cal'), Buffer.concat([header, whole.subarray(2048, 2112)]));
  fs.writeFileSync(path.join(dir, 'files.json'), JSON.stringify([
    { url: 'files/drawing.cal', name: 'drawing.cal' }, { url: 'files/gone.cal', name: 'gone.cal' }]));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

const held = (page) => page.evaluate(() => ({
  module: window.pavocalsViewer.viewState().moduleMemory,
  heap: performance.memory.usedJSHeapSize,
}));

test('the pixel budget: a larger claim is a page that says so, and takes no memory', async () => {
  for (const [name, query, refused] of [['huge.cal', '', /99999 x 99999 pixels is above the limit of 4294967296 pixels/],
    ['drawing.cal', '?max-pixels=1000000', /1203 x 901 pixels is above the limit of 1000000/],
    ['drawing.cal', '?max-pixels=1100000', null]]) {
    const { page, context, errors } = await viewerPage(browser, url, { query });
    const before = await held(page);
    const state = await openFixture(page, name);
    const grown = await held(page);
    if (refused) {
      assert.match(state.file.error, refused);
      assert.match(await page.textContent('#warning'), refused);
      assert.ok(grown.module - before.module < 64 * MiB && grown.heap - before.heap < 64 * MiB,
        `${name}: grew by ${(grown.module - before.module) / MiB} MiB`);
      for (const id of ['save', 'savepdf']) assert.equal(await page.isDisabled(`#${id}`), true, id);
    } else {
      assert.equal(state.file.error, null);
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('panning keeps part of the drawing in view', async () => {
  const { page, context } = await viewerPage(browser, url);
  await openFixture(page, 'drawing.cal');
  await page.focus('#view');
  await page.keyboard.press('1');
  for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp']) {
    for (let i = 0; i < 30; ++i) await page.keyboard.press(key);
    await page.evaluate(() => window.pavocalsViewer.drawn());
    const shot = await canvasGrey(page);
    const white = shot.grey.filter((g) => g === 255).length;
    // A quarter of the canvas's shorter side, or more, each way.
    assert.ok(white >= (Math.min(shot.width, shot.height) / 4) ** 2 / 2, `${key}: ${white} pixels of the image`);
  }
  await context.close();
});

test('without an image nothing is saved; focus shows on every stop; no request fails', async () => {
  const { page, context, errors } = await viewerPage(browser, url);
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(r.url()); });
  await page.reload();
  await page.waitForSelector('body[data-ready="true"]');
  for (const id of ['save', 'savepdf', 'close']) assert.equal(await page.isDisabled(`#${id}`), true, id);
  assert.ok(+(await page.$eval('#save', (e) => getComputedStyle(e).opacity)) < 0.6, 'disabled looks so');
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.keyboard.press('s');
  await page.keyboard.press('p');
  // Every stop Tab reaches shows its focus, the first (Open, a label around the file input)
  // too; the toolbar is one stop, along which the arrow keys move.
  const ring = () => page.evaluate(() => {
    const focused = document.activeElement;
    const shown = focused.id === 'pick' ? focused.parentElement : focused;
    const style = getComputedStyle(shown);
    return [focused.id, style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2];
  });
  const stops = [];
  for (let i = 0; i < 2; ++i) {
    await page.keyboard.press('Tab');
    stops.push(await ring());
  }
  assert.deepEqual(stops, [['pick', true], ['view', true]]);
  await page.keyboard.press('Shift+Tab');
  const along = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'End', 'Home']) {
    await page.keyboard.press(key);
    along.push(await ring());
  }
  // With no file, only the controls that can act are stops: Open, Units, Full screen, Info, Keys.
  assert.deepEqual(along, [['units', true], ['fullscreen', true], ['help', true], ['pick', true]]);
  // The canvas's ring lies inside it, where the stage cannot clip it.
  await page.focus('#view');
  assert.ok(parseFloat(await page.$eval('#view', (e) => getComputedStyle(e).outlineOffset)) < 0);
  await page.waitForTimeout(100);
  assert.equal(downloads, 0);
  assert.deepEqual(failed, [], 'no request fails, the icon none');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a file the server cannot give is a page that says so; pages close', async () => {
  const { page, context } = await viewerPage(browser, url, { query: '?list=files/files.json' });
  let state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.deepEqual([state.page, state.pages, state.file.fileName], [0, 2, 'drawing.cal']);
  await page.keyboard.press('PageDown');
  state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.match(state.file.error, /server could not give it \(404/);
  assert.match(await page.textContent('#warning'), /gone\.cal|404/);
  await page.click('#close');
  state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.deepEqual([state.page, state.pages, state.file.fileName], [0, 1, 'drawing.cal']);
  await page.keyboard.press('Delete');
  state = await page.evaluate(() => window.pavocalsViewer.drawn());
  assert.deepEqual([state.pages, state.file], [0, null]);
  assert.equal(await page.textContent('#pageno'), 'no file');
  await context.close();
});

test('opened from a file, the page says it needs a server', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`file://${path.join(siteDir, 'index.html')}`);
  await page.waitForSelector('#unserved', { state: 'visible' });
  // It comes after a moment, so that a served page, whose scripts hide it, never flashes it.
  const opacity = () => page.$eval('#unserved', (e) => getComputedStyle(e).opacity);
  assert.equal(await opacity(), '0');
  await page.waitForTimeout(1600);
  assert.equal(await opacity(), '1');
  assert.match(await page.textContent('#unserved'), /pavocals view FILE/);
  await context.close();
});
