// What the page reads besides the module's kinds: PBM, by the command's own PBM reader; and
// what it does not read (TIFF, PDF, PNG, JPEG), each a page that names the command that makes a
// file of it the page shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  canvasGrey, command, launch, nativeBuild, openFixture, pbmPixel, picture, readPbm, serve, tearDown, viewerPage, assertCentred,
} from './harness.mjs';

let dir, server, url, browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-reading-'));
  picture(dir, 'drawing', 1203, 901, 1, 300);
  picture(dir, 'turned', 700, 500, 6, 200, 11);
  command('convert', path.join(dir, 'turned.pbm'), path.join(dir, 'turned-upright.pbm'), '--auto-orient');
  command('convert', path.join(dir, 'drawing.pbm'), path.join(dir, 'drawing.tif'));
  command('convert', path.join(dir, 'drawing.pbm'), path.join(dir, 'drawing.pdf'));
  command('convert', path.join(dir, 'drawing.pbm'), path.join(dir, 'drawing.png'));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

test('PBM: its facts as info gives them, its pixels at 1:1, upright by its view perspective', async () => {
  const { page, context, errors } = await viewerPage(browser, url);
  for (const [name, upright] of [['drawing.pbm', 'drawing.pbm'], ['turned.pbm', 'turned-upright.pbm']]) {
    const s = await openFixture(page, name);
    const info = JSON.parse(command('info', '--json', path.join(dir, name)).stdout);
    const facts = Array.isArray(info) ? info[0] : info;
    assert.equal(s.file.error, null, name);
    assert.equal(s.file.kind, 'PBM');
    assert.deepEqual([s.file.width, s.file.height, s.file.xResolution, s.file.records],
      [facts.width, facts.height, facts.dpi, null], name);
    const want = readPbm(path.join(dir, upright));
    await page.evaluate(([w, h]) => window.pavocalsViewer.view({ centre: [w / 2, h / 2], scale: 1 }),
      [want.width, want.height]);
    assertCentred(await canvasGrey(page), want.width, want.height,
      (x, y) => (pbmPixel(want, x, y) ? 0 : 255), name);
  }
  // Saved as PDF as the command writes it.
  await openFixture(page, 'drawing.pbm');
  const pdf = Buffer.from(await page.evaluate(async () =>
    Array.from(await window.pavocalsViewer.pdf({ created: 1700000000 }))));
  const out = path.join(dir, 'drawing-command.pdf');
  execFileSync(path.join(nativeBuild, 'bin', 'pavocals'), ['convert', path.join(dir, 'drawing.pbm'), out],
    { env: { ...process.env, SOURCE_DATE_EPOCH: '1700000000' } });
  assert.ok(pdf.equals(fs.readFileSync(out)), `${pdf.length} bytes against ${fs.statSync(out).size}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a kind the page does not read names the command that converts it', async () => {
  const { page, context } = await viewerPage(browser, url);
  for (const [name, kind] of [['drawing.tif', 'a TIFF file'], ['drawing.pdf', 'a PDF file'],
    ['drawing.png', 'a PNG file']]) {
    const s = await openFixture(page, name);
    assert.equal(s.file.error, `${kind}, which the page does not read: \`pavocals convert '${name}' ` +
      `'drawing.cal'\` makes a CALS file of its page that the page shows`);
    assert.match(await page.textContent('#warning'), /pavocals convert/);
    // The command does as the page says.
    const out = path.join(dir, `${name}.cal`);
    command('convert', path.join(dir, name), out);
    const info = JSON.parse(command('info', '--json', out).stdout);
    assert.equal((Array.isArray(info) ? info[0] : info).width, 1203);
  }
  await context.close();
});
