// The view's tools in headless Chromium, through keys, the pointer and the toolbar: turning and
// mirroring against the command's --auto-orient, inverting, measuring against the resolution,
// links that restore a view, the page strip, printing, the keys' help, the wheel and a typed zoom.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  boxGrey, canvasGrey, command, launch, openFixture, pbmPixel, picture, readPbm, serve, tearDown, viewerPage, assertCentred,
} from './harness.mjs';

let dir, server, url, browser;
// The view as stored, turned (quarter turns clockwise) and mirrored, that shows each view
// perspective's file as --auto-orient turns it upright.
const TURNS = [[2, 0, true], [3, 2, false], [4, 2, true], [5, 1, true], [6, 1, false],
  [7, 3, true], [8, 3, false]];

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-tools-'));
  const pbm = picture(dir, 'drawing', 1203, 901, 1, 300);
  command('convert', pbm, path.join(dir, 'drawing.cal'));
  command('convert', path.join(dir, 'drawing.cal'), path.join(dir, 'drawing.cal.pbm'));
  for (const [p] of TURNS) {
    command('convert', picture(dir, `turn${p}`, 301, 203, p, 200, 20 + p), path.join(dir, `turn${p}.cal`));
    command('convert', path.join(dir, `turn${p}.cal`), path.join(dir, `turn${p}-upright.pbm`), '--auto-orient');
  }
  command('convert', picture(dir, 'second', 640, 480, 1, 200, 3), path.join(dir, 'second.tg4'), '--to', 'tiledg4');
  command('convert', path.join(dir, 'second.tg4'), path.join(dir, 'second.tg4.pbm'));
  fs.writeFileSync(path.join(dir, 'files.json'), JSON.stringify(['drawing.cal', 'second.tg4', 'turn6.cal']
    .map((name) => ({ url: `files/${name}`, name }))));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

const state = (page) => page.evaluate(() => window.pavocalsViewer.drawn());

test('turned and mirrored as stored, each view perspective shows as --auto-orient turns it', async () => {
  const { page, context } = await viewerPage(browser, url);
  for (const [p, quarters, mirrored] of TURNS) {
    await openFixture(page, `turn${p}.cal`);
    // The view's turn, mirror and upright stay from page to page: back to upright, unturned.
    await page.evaluate(async () => {
      const v = window.pavocalsViewer;
      await v.rotate(-v.viewState().turn);
      await v.setMirror(false);
      await v.setUpright(true);
    });
    await page.focus('#view');
    await page.keyboard.press('o');
    for (let i = 0; i < quarters; ++i) await page.keyboard.press('r');
    if (mirrored) await page.keyboard.press('h');
    const upright = readPbm(path.join(dir, `turn${p}-upright.pbm`));
    const s = await page.evaluate(([w, h]) => window.pavocalsViewer.view({ centre: [w / 2, h / 2], scale: 1 }),
      [upright.width, upright.height]);
    assert.deepEqual([s.upright, s.turn, s.mirror, s.displayedWidth, s.displayedHeight],
      [false, quarters, mirrored, upright.width, upright.height], `perspective ${p}`);
    assertCentred(await canvasGrey(page), upright.width, upright.height,
      (x, y) => (pbmPixel(upright, x, y) ? 0 : 255), `perspective ${p}`);
    if (p === 6) {
      // Inverted, every level is white less itself.
      await page.keyboard.press('i');
      await state(page);
      assertCentred(await canvasGrey(page), upright.width, upright.height,
        (x, y) => (pbmPixel(upright, x, y) ? 255 : 0), 'inverted');
      await page.keyboard.press('i');
    }
    await page.keyboard.press('Delete');
  }
  await context.close();
});

test('measuring: the pointer, a distance and the scale bar, from the resolution', async () => {
  const { page, context } = await viewerPage(browser, url);
  await openFixture(page, 'drawing.cal');
  await page.evaluate(() => window.pavocalsViewer.view({ centre: [600, 450], scale: 1 }));
  const box = await page.locator('#view').boundingBox();
  const imageAt = (s, [x, y]) => [s.centre[0] + (x - box.width / 2) / s.scale,
    s.centre[1] + (y - box.height / 2) / s.scale];
  const mm = (px) => (px / 300 * 25.4).toFixed(2);
  const s = await state(page);
  await page.mouse.move(box.x + 100, box.y + 80);
  const [x, y] = imageAt(s, [100, 80]);
  assert.equal(await page.textContent('#pointer'),
    `x ${Math.floor(x)}, y ${Math.floor(y)} px · ${mm(x)} mm, ${mm(y)} mm`);
  // Two clicks in the distance tool: 300 across and 400 down is 500 pixels, 42.33 mm at 300 dpi.
  await page.keyboard.press('m');
  await page.mouse.click(box.x + 50, box.y + 40);
  await page.mouse.click(box.x + 350, box.y + 440);
  assert.equal(await page.textContent('#pointer'), 'distance 500.0 px = 42.33 mm');
  assert.equal((await state(page)).centre.join(), s.centre.join(), 'clicks do not pan');
  await page.keyboard.press('u');
  const inches = await page.evaluate(() => document.getElementById('units').textContent);
  assert.equal(inches, 'in');
  // The bar's length on screen is its label's at the scale and the resolution, in either unit.
  for (const [unit, perUnit] of [['in', 300], ['mm', 300 / 25.4]]) {
    if (unit === 'mm') await page.keyboard.press('u');
    for (const scale of [1, 0.2]) {
      await page.evaluate((k) => window.pavocalsViewer.view({ scale: k }), scale);
      const bar = await page.$eval('#scalebar', (e) => ({ width: e.getBoundingClientRect().width,
        length: +e.dataset.length, label: e.textContent }));
      assert.ok(Math.abs(bar.width - bar.length * perUnit * scale) < 0.01, JSON.stringify(bar));
      assert.equal(bar.label, `${bar.length} ${unit}`);
    }
  }
  await context.close();
});

test('a link restores its page and view, and follows the view as it changes', async () => {
  const { page, context } = await viewerPage(browser, url,
    { query: '?list=files/files.json#page=2&scale=1&x=300&y=200' });
  let s = await state(page);
  assert.deepEqual([s.page, s.scale, ...s.centre], [1, 1, 300, 200]);
  await page.focus('#view');
  await page.keyboard.press('+');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('r');
  s = await state(page);
  await page.waitForTimeout(300);
  const link = await page.evaluate(() => location.href);
  assert.match(link, /#page=2&scale=1\.25&x=\d+&y=\d+&rotate=90$/);
  const again = await viewerPage(browser, link.slice(0, link.indexOf('?')),
    { query: link.slice(link.indexOf('?')) });
  const restored = await state(again.page);
  assert.deepEqual([restored.page, restored.scale, restored.turn], [1, 1.25, 1]);
  restored.centre.forEach((v, i) => assert.ok(Math.abs(v - s.centre[i]) <= 0.5, `${v} ${s.centre[i]}`));
  // A file named by the address opens as the first page.
  const named = await viewerPage(browser, url, { query: '?file=files/second.tg4' });
  assert.equal((await state(named.page)).file.fileName, 'second.tg4');
  await Promise.all([context.close(), again.context.close(), named.context.close()]);
});

test('pages: the strip of thumbnails, made when seen, go to a page, Home and End', async () => {
  const { page, context } = await viewerPage(browser, url,
    { width: 1280, height: 800, query: '?list=files/files.json' });
  await state(page);
  assert.equal(await page.isVisible('#strip'), true);
  const thumb = await page.evaluate(async () => {
    const button = document.querySelector('#strip .thumb[data-index="1"]');
    while (!button.dataset.made) await new Promise((r) => setTimeout(r, 10));
    const c = button.querySelector('canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return { width: c.width, height: c.height, grey: Array.from({ length: d.length / 4 }, (_, i) => d[4 * i]) };
  });
  // The second page, 640 x 480, reduced in boxes of 6 to fit 112 pixels: each level the share
  // of white in its box.
  const second = readPbm(path.join(dir, 'second.tg4.pbm'));
  assert.deepEqual([thumb.width, thumb.height], [107, 80]);
  let wrong = 0;
  thumb.grey.forEach((g, i) => { if (g !== boxGrey(second, 6, i % thumb.width, Math.floor(i / thumb.width))) ++wrong; });
  assert.equal(wrong, 0, 'thumbnail levels');
  await page.click('#strip .thumb[data-index="2"]');
  assert.equal((await state(page)).page, 2);
  await page.focus('#view');
  await page.keyboard.press('Home');
  assert.equal((await state(page)).page, 0);
  await page.keyboard.press('End');
  assert.equal((await state(page)).page, 2);
  await page.keyboard.press('g');
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).page, 1);
  assert.equal(await page.getAttribute('#strip .thumb[data-index="1"]', 'aria-current'), 'page');
  // Of many pages, only those the strip shows are made.
  const made = await page.evaluate(async () => {
    const v = window.pavocalsViewer;
    const bytes = new Uint8Array(await (await fetch('files/second.tg4')).arrayBuffer());
    for (let i = 0; i < 20; ++i) await v.open(bytes, `copy${i}.tg4`, { show: false });
    await new Promise((r) => setTimeout(r, 500));
    return document.querySelectorAll('#strip .thumb[data-made]').length;
  });
  assert.ok(made > 2 && made < 15, `${made} of 23 made`);
  await context.close();
});

test('printing: the file at full resolution as a PDF, never the screen', async () => {
  const { page, context } = await viewerPage(browser, url);
  await openFixture(page, 'drawing.cal');
  await page.evaluate(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.printed = blob; return make(blob); };
    window.open = (address) => { window.opened = address; return null; };
  });
  for (const press of [() => page.click('#print'), () => page.keyboard.press('Control+p')]) {
    await page.evaluate(() => { window.opened = null; });
    await press();
    const printed = await page.evaluate(async () => {
      while (!window.opened) await new Promise((r) => setTimeout(r, 10));
      const text = new TextDecoder('latin1').decode(await window.printed.arrayBuffer());
      return { type: window.printed.type, opened: window.opened.startsWith('blob:'),
        image: /\/Width 1203\b/.test(text) && /\/Height 901\b/.test(text), pdf: text.startsWith('%PDF-') };
    });
    assert.deepEqual(printed, { type: 'application/pdf', opened: true, image: true, pdf: true });
  }
  await page.emulateMedia({ media: 'print' });
  const shown = await page.evaluate(() => ['header', 'main', '#printnote'].map((s) =>
    getComputedStyle(document.querySelector(s)).display !== 'none'));
  assert.deepEqual(shown, [false, false, true]);
  await context.close();
});

test('the wheel, a typed zoom, the width, the help; a zoom step is not announced', async () => {
  const { page, context } = await viewerPage(browser, url);
  await openFixture(page, 'drawing.cal');
  await page.evaluate(() => window.pavocalsViewer.view({ centre: [600, 450], scale: 1 }));
  const box = await page.locator('#view').boundingBox();
  await page.mouse.move(box.x + 200, box.y + 150);
  const status = await page.textContent('#status');
  // A trackpad's two-finger scroll pans, sideways too; Ctrl with the wheel (a pinch) zooms.
  for (const [dx, dy] of [[40, 0], [0, 7], [-12.5, 3]]) {
    const before = await state(page);
    await page.mouse.wheel(dx, dy);
    const after = await state(page);
    assert.equal(after.scale, before.scale);
    assert.deepEqual(after.centre, [before.centre[0] + dx, before.centre[1] + dy]);
  }
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -30);
  await page.keyboard.up('Control');
  assert.ok((await state(page)).scale > 1);
  for (const [typed, scale] of [['1:8', 1 / 8], ['250%', 2.5], ['4:1', 4]]) {
    await page.keyboard.press('z');
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    assert.equal((await state(page)).scale, scale, typed);
  }
  await page.keyboard.press('w');
  const width = await state(page);
  const canvasWidth = await page.evaluate(() => window.pavocalsViewer.canvas.width);
  assert.equal(width.fitting, 'width');
  assert.ok(Math.abs(width.scale * width.displayedWidth - canvasWidth) < 1e-6);
  assert.equal(await page.textContent('#status'), status, 'no zoom step was announced');
  assert.equal(await page.$$eval('[aria-live="polite"], [aria-live="assertive"]', (n) => n.length), 0);
  await page.keyboard.press('?');
  assert.equal(await page.$eval('#helpbox', (d) => d.open), true);
  assert.match(await page.textContent('#helpbox'), /Home, End/);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#helpbox', (d) => d.open), false);
  await context.close();
});
