// The page's layout on a phone, a tablet and a laptop: the drawing gets the screen, touch
// targets are 44 px or more where fingers are used, the panel folds away on a narrow screen and
// opens over the drawing, nothing scrolls sideways, and full screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { command, launch, openFixture, picture, serve, tearDown, viewerPage } from './harness.mjs';

let dir, server, url, browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-layout-'));
  command('convert', picture(dir, 'drawing', 1203, 901, 1, 300), path.join(dir, 'drawing.cal'));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

const SCREENS = [
  { name: 'phone', width: 390, height: 844, touch: true, panel: false },
  { name: 'tablet', width: 768, height: 1024, touch: true, panel: false },
  { name: 'laptop', width: 1280, height: 800, touch: false, panel: true },
];

for (const screen of SCREENS) {
  test(`${screen.name}, ${screen.width} x ${screen.height}`, async () => {
    const { page, context } = await viewerPage(browser, url, { width: screen.width,
      height: screen.height, ...(screen.touch && { hasTouch: true, isMobile: true }) });
    await openFixture(page, 'drawing.cal');
    const layout = () => page.evaluate(() => {
      const rect = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
      const controls = [...document.querySelectorAll('#toolbar button, #toolbar .button, #toolbar input[type="text"]')]
        .map((e) => ({ id: e.id, ...e.getBoundingClientRect().toJSON() }));
      return { canvas: rect('#view'), header: rect('header'), panel: rect('#panel'),
        panelShown: !document.getElementById('panel').hidden, controls,
        scrollWidth: document.documentElement.scrollWidth, innerWidth, innerHeight };
    });
    const l = await layout();
    assert.ok(l.scrollWidth <= l.innerWidth, `nothing scrolls sideways: ${l.scrollWidth}`);
    assert.equal(l.panelShown, screen.panel);
    // The drawing gets the width (less the panel beside it) and the height below the toolbar,
    // within the 16 CSS pixels its whole device pixels may take at an edge.
    const beside = screen.panel ? l.panel.width : 0;
    assert.ok(l.canvas.width >= l.innerWidth - beside - 16, `canvas ${l.canvas.width} wide`);
    assert.ok(l.canvas.height >= l.innerHeight - l.header.height - 16, `canvas ${l.canvas.height} high`);
    if (screen.touch) {
      const small = l.controls.filter((c) => c.width < 44 || c.height < 44);
      assert.deepEqual(small, [], 'touch targets of 44 px');
      // The toolbar is one row that scrolls, not rows that take the drawing's place.
      assert.ok(l.header.height < 60, `toolbar ${l.header.height} high`);
    } else {
      assert.ok(l.header.height <= 48, `toolbar ${l.header.height} high`);
      assert.ok(l.controls.every((c) => c.height >= 32), 'controls of 32 px or more');
    }
    // The panel opens over the drawing on a narrow screen, beside it on a wide one.
    await page.click('#info');
    const toggled = await layout();
    assert.equal(toggled.panelShown, !screen.panel);
    if (!screen.panel) {
      assert.deepEqual(toggled.canvas, l.canvas, 'the drawing keeps its place under the panel');
      assert.equal(await page.isVisible('#facts'), true);
    }
    await page.click('#info');
    // Full screen, and back.
    await page.click('#fullscreen');
    const full = await page.evaluate(async () => {
      const pressed = () => document.getElementById('fullscreen').getAttribute('aria-pressed') === 'true';
      for (let i = 0; i < 50 && !(document.fullscreenElement && pressed()); ++i) await new Promise((r) => setTimeout(r, 20));
      return [!!document.fullscreenElement, document.getElementById('fullscreen').getAttribute('aria-pressed')];
    });
    assert.deepEqual(full, [true, 'true']);
    await page.click('#fullscreen');
    await context.close();
  });
}
