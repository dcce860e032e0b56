// The browser viewer in headless Chromium, one run, on the E-size drawing (17600 x 13600 at
// 400 dpi, made by e2e_images):
//   - from the file chosen to its first full view, fitted, beside pdf.js showing the same
//     drawing as a one-page G4 PDF (img2pdf of a one-strip G4 TIFF the command writes);
//   - the frame of a zoom or pan step at scales from fit to 8:1 (the drawing of the view with
//     the tiles there are, before any missing tile is made), and the time until the step's
//     view is drawn in full;
//   - the module's decode in WebAssembly (the first, into fresh memory, on this page and on five
//     fresh pages, and the best of three later ones) beside the native module's on one worker
//     (the best of five in one process, and five in fresh processes);
//   - the tab's memory: the renderer's and GPU process's peak resident size, less that of the
//     fresh page (the viewer ready, no file yet), beside the 1-bit raster; also less that of the
//     page already showing a small drawing; and what the page itself holds at the end: the
//     JavaScript heap in use (CDP's JSHeapUsedSize), the module's WebAssembly memory, the kept
//     tiles' pixels and the canvas's.
//
//   node bench/web_viewer_bench.mjs [BUILD_DIR] [WEB_BUILD_DIR]
// (run from the source tree after scripts/build_web.sh and `npm ci` in web/)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '..');
process.env.PAVOCALS_BUILD ??= path.resolve(process.argv[2] ?? path.join(source, 'build'));
process.env.PAVOCALS_WEB_BUILD ??= path.resolve(process.argv[3] ?? path.join(source, 'build-web'));
const { command, launch, picture, serve, viewerPage, nativeBuild } =
  await import('../web/test/harness.mjs');

const work = path.join(nativeBuild, 'web-bench');
fs.mkdirSync(work, { recursive: true });
const pbm = picture(work, 'esize', 17600, 13600, 1, 400, 5);
const cal = path.join(work, 'esize.cal');
const tif = path.join(work, 'esize.tif');
const pdf = path.join(work, 'esize.pdf');
if (!fs.existsSync(cal)) command('convert', pbm, cal);
const small = path.join(work, 'small.cal');
if (!fs.existsSync(small)) command('convert', path.join(source, 'examples/drawing.cal'), small);
if (!fs.existsSync(tif)) command('convert', pbm, tif);
if (!fs.existsSync(pdf)) execFileSync('img2pdf', ['--pillow-limit-break', '-o', pdf, tif]);
const rasterBytes = Math.ceil(17600 / 32) * 4 * 13600;

const { server, url } = await serve(work, {
  pdfjs: path.join(source, 'web/node_modules/pdfjs-dist/build'),
  bench: path.join(source, 'bench/web'),
});
const browser = await launch();
const MiB = 1024 * 1024;

// The processes this run started (its browser's, and theirs): any other Chromium on the machine (other
// builds' tests) is not counted.
function ownProcesses() {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(pid);
    } catch { /* gone meanwhile */ }
  }
  const own = [];
  const queue = [String(process.pid)];
  while (queue.length) {
    const pid = queue.shift();
    own.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return own;
}

function processMemory(kind) {
  // The peak and present resident sizes of this browser's processes of one --type.
  let peak = 0, now = 0;
  for (const pid of ownProcesses()) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes(`--type=${kind}`)) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      peak += +/VmHWM:\s+(\d+)/.exec(status)[1] * 1024;
      now += +/VmRSS:\s+(\d+)/.exec(status)[1] * 1024;
    } catch { /* gone meanwhile */ }
  }
  return { peak, now };
}

async function chooseAndTime(page, file, shown) {
  await page.evaluate(() => {
    window.chosenAt = null;
    document.addEventListener('change', () => { window.chosenAt = performance.now(); },
      { capture: true, once: true });
  });
  await page.setInputFiles('#pick', file);
  return page.evaluate(shown);
}

// The viewer from a fresh page, and again from the page showing a small drawing, so that what
// the browser sets up for a page's first drawing is told apart from the large drawing's own.
const { page, context } = await viewerPage(browser, url, { width: 1280, height: 900 });
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
// Ready and idle: the module compiled in full and the page's own set-up done.
await page.waitForTimeout(1000);
const fresh = { renderer: processMemory('renderer'), gpu: processMemory('gpu-process') };
await page.evaluate(async () => {
  const bytes = new Uint8Array(await (await fetch('files/small.cal')).arrayBuffer());
  await window.pavocalsViewer.open(bytes, 'small.cal');
  await window.pavocalsViewer.drawn();
  await new Promise((resolve) => setTimeout(resolve, 300));
});
const before = { renderer: processMemory('renderer'), gpu: processMemory('gpu-process') };
const firstView = await chooseAndTime(page, cal, async () => {
  const v = window.pavocalsViewer;
  while (v.viewState().pages < 2) await new Promise((r) => setTimeout(r, 1));
  const state = await v.drawn();
  return { ms: performance.now() - window.chosenAt, state };
});
const opened = { renderer: processMemory('renderer'), gpu: processMemory('gpu-process') };
const canvasSize = await page.evaluate(() => [window.pavocalsViewer.canvas.width,
  window.pavocalsViewer.canvas.height]);

// Steps: at each scale, a wheel notch in and out around a point off centre and a drag.
const steps = await page.evaluate(async () => {
  const v = window.pavocalsViewer;
  const fit = v.viewState().scale;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const results = [];
  for (const scale of [fit, 1 / 16, 1 / 8, 1 / 3, 1, 8]) {
    await v.view({ centre: [8800, 6800], scale });
    for (const [name, step] of [['zoom in', () => v.zoomBy(1.25, [300, 200])],
      ['zoom out', () => v.zoomBy(0.8, [300, 200])], ['pan', () => v.panBy(120, -80)]]) {
      const started = performance.now();
      const whole = step();
      await frame();
      const firstFrame = v.viewState().frameMs;
      await whole;
      results.push({ scale, name, frameMs: firstFrame, fullMs: performance.now() - started });
    }
  }
  return results;
});
const after = { renderer: processMemory('renderer'), gpu: processMemory('gpu-process') };
const { metrics } = await cdp.send('Performance.getMetrics');
const held = await page.evaluate(() => {
  const v = window.pavocalsViewer;
  const { moduleMemory, tileBytes } = v.viewState();
  return { moduleMemory, tileBytes, canvasBytes: v.canvas.width * v.canvas.height * 4 };
});
held.jsHeap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
const moduleMemory = held.moduleMemory;
// The decode again, its code compiled in full by now: the best of three.
const warmDecodeMs = await page.evaluate(async () => {
  const v = window.pavocalsViewer;
  const times = [];
  for (let i = 0; i < 3; ++i) {
    await v.previous();
    await v.showPage(1);
    times.push(v.viewState().decodeMs);
  }
  return Math.min(...times);
});
await context.close();

// A first decode happens once per page, so it is taken on several fresh pages, each with its
// module compiled anew, and set beside native decodes each in a fresh process: a single first
// decode against the best of several native ones would count the machine's other load on one
// side only.
const FRESH_PAGES = 5;
const firstDecodes = [];
for (let i = 0; i < FRESH_PAGES; ++i) {
  const other = await viewerPage(browser, url, { width: 1280, height: 900 });
  await other.page.waitForTimeout(300);
  firstDecodes.push(await other.page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('files/esize.cal')).arrayBuffer());
    await window.pavocalsViewer.open(bytes, 'esize.cal');
    return window.pavocalsViewer.viewState().decodeMs;
  }));
  await other.context.close();
}

// pdf.js, in a page of its own with the viewer's canvas size.
const pdfContext = await browser.newContext({ viewport: { width: 1280, height: 900 } });
const pdfPage = await pdfContext.newPage();
await pdfPage.goto(`${url}bench/pdfjs.html?width=${canvasSize[0]}&height=${canvasSize[1]}`);
await pdfPage.waitForSelector('body[data-ready="true"]');
const pdfjsMs = await chooseAndTime(pdfPage, pdf, async () => {
  await window.shown;
  return performance.now() - window.chosenAt;
});
await pdfContext.close();
await browser.close();
server.close();

const nativeCold = Array.from({ length: FRESH_PAGES }, () => +execFileSync('python3',
  [path.join(source, 'bench/native_decode.py'), nativeBuild, cal, '1'], { encoding: 'utf8' }));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const native = +execFileSync('python3', [path.join(source, 'bench/native_decode.py'), nativeBuild,
  cal, '5'], { encoding: 'utf8' });

const grow = (k, from = before) => after[k].peak - from[k].now;
const mib = (bytes) => +(bytes / MiB).toFixed(1);
const report = {
  picture: '17600 x 13600, 400 dpi, CALS Type 1 of ' + fs.statSync(cal).size + ' bytes',
  canvas: canvasSize,
  firstViewMs: +firstView.ms.toFixed(1),
  pdfjsFirstViewMs: +pdfjsMs.toFixed(1),
  pdfjsOverViewer: +(pdfjsMs / firstView.ms).toFixed(1),
  wasmDecodeMs: +firstView.state.decodeMs.toFixed(1),
  nativeDecodeMs: native,
  wasmOverNative: +(firstView.state.decodeMs / native).toFixed(2),
  freshPageFirstDecodesMs: firstDecodes.map((ms) => +ms.toFixed(1)),
  nativeColdDecodesMs: nativeCold,
  firstOverNativeColdMedians: +(median(firstDecodes) / median(nativeCold)).toFixed(2),
  wasmWarmDecodeMs: +warmDecodeMs.toFixed(1),
  wasmWarmOverNative: +(warmDecodeMs / native).toFixed(2),
  worstStepFrameMs: +Math.max(...steps.map((s) => s.frameMs)).toFixed(2),
  steps: steps.map((s) => ({ ...s, scale: +s.scale.toFixed(4), frameMs: +s.frameMs.toFixed(2),
    fullMs: +s.fullMs.toFixed(1) })),
  rasterMiB: +(rasterBytes / MiB).toFixed(1),
  rendererGrowthMiB: +(grow('renderer') / MiB).toFixed(1),
  gpuGrowthMiB: +(grow('gpu') / MiB).toFixed(1),
  tabGrowthOverRasterMiB: +((grow('renderer') + grow('gpu') - rasterBytes) / MiB).toFixed(1),
  freshRendererGrowthMiB: mib(grow('renderer', fresh)),
  freshGpuGrowthMiB: mib(grow('gpu', fresh)),
  freshTabGrowthOverRasterMiB: mib(grow('renderer', fresh) + grow('gpu', fresh) - rasterBytes),
  heldAtEndMiB: { jsHeap: mib(held.jsHeap), module: mib(held.moduleMemory),
    tiles: mib(held.tileBytes), canvas: mib(held.canvasBytes) },
  moduleMemoryMiB: +(moduleMemory / MiB).toFixed(1),
  rendererAtFirstViewMiB: +((opened.renderer.now - before.renderer.now) / MiB).toFixed(1),
  rendererPeakMiB: +(after.renderer.peak / MiB).toFixed(1),
};
console.log(JSON.stringify(report, null, 2));
