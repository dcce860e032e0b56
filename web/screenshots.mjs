// The screenshots in docs/: the E-size drawing (made by e2e_images) in the viewer at fit, at
// 1:8 and at 4:1, the canvas alone, as grey PNG.
//   node web/screenshots.mjs [BUILD_DIR]   (after scripts/build_web.sh and npm ci in web/)
import { execSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

if (process.argv[2]) process.env.PAVOCALS_BUILD = path.resolve(process.argv[2]);
const { command, launch, nativeBuild, picture, serve, sourceDir, viewerPage } =
  await import('./test/harness.mjs');
const work = path.join(nativeBuild, 'web-bench');
fs.mkdirSync(work, { recursive: true });
const cal = path.join(work, 'esize.cal');
if (!fs.existsSync(cal)) command('convert', picture(work, 'esize', 17600, 13600, 1, 400, 5), cal);

const { server, url } = await serve(work);
const browser = await launch();
const { page } = await viewerPage(browser, url, { width: 900, height: 560 });
await page.evaluate(async () => {
  const bytes = new Uint8Array(await (await fetch('files/esize.cal')).arrayBuffer());
  await window.pavocalsViewer.open(bytes, 'esize.cal');
});
const shots = [['viewer-fit.png', null], ['viewer-1to8.png', { centre: [8800, 6800], scale: 1 / 8 }],
  ['viewer-4to1.png', { centre: [8800, 6800], scale: 4 }]];
for (const [name, view] of shots) {
  const png = await page.evaluate(async (v) => {
    const viewer = window.pavocalsViewer;
    await (v ? viewer.view(v) : viewer.fit());
    const blob = await viewer.png();
    return [...new Uint8Array(await blob.arrayBuffer())];
  }, view);
  // The canvas is grey: an 8-bit grey PNG (netpbm's tools) is a third of the browser's RGBA.
  const out = path.join(sourceDir, 'docs', name);
  execSync(`pngtopnm | ppmtopgm | pnmtopng -compression 9 > '${out}'`, { input: Buffer.from(png) });
  console.log(`docs/${name}: ${fs.statSync(out).size} bytes`);
}
await browser.close();
server.close();
