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
//
// With a baseline (VIEWER_BASELINE, the native build of other code, the code before a change
// say, and VIEWER_BASELINE_WEB, its viewer built by scripts/build_web.sh), the baseline's site is
// served beside ours from a server of its own and measured in the same browser, on the same
// files (made by BUILD_DIR's command), in turns: each round measures both sites one after the
// other, ours first in odd rounds and the baseline's first in even ones; the fresh pages
// alternate between the two, and so do the native decodes, each build's through its own module.
// Before the rounds each site has a run that is dropped, the browser's own first-page set-up in it.
// VIEWER_ROUNDS (default 1, or 6 with a baseline) sets the rounds; with more than one, each
// figure is the median of the rounds'. The report is then {current, baseline, comparison}: each
// time of both builds, the baseline's over ours, and the peer's time over each (pdf.js for the
// first view, the native module for a decode).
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
const baseline = process.env.VIEWER_BASELINE && {
  native: path.resolve(process.env.VIEWER_BASELINE),
  site: path.join(path.resolve(process.env.VIEWER_BASELINE_WEB ?? ''), 'site'),
};
if (baseline && !process.env.VIEWER_BASELINE_WEB) {
  throw new Error('VIEWER_BASELINE needs VIEWER_BASELINE_WEB, the baseline\'s viewer build');
}
for (const file of baseline ? [path.join(baseline.native, 'lib', 'libpavocals.so'),
  path.join(baseline.site, 'index.html')] : []) {
  if (!fs.existsSync(file)) throw new Error(`the baseline lacks ${file}`);
}
const rounds = +(process.env.VIEWER_ROUNDS ?? (baseline ? 6 : 1));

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
// Each build: its native build, for its module's decode, and the URL of its site.
const builds = [{ native: nativeBuild, url }];
if (baseline) {
  const other = await serve(work, { '': baseline.site });
  builds.push({ native: baseline.native, url: other.url, server: other.server });
}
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
  let peak = 0, now = 0, count = 0;
  for (const pid of ownProcesses()) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes(`--type=${kind}`)) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      peak += +/VmHWM:\s+(\d+)/.exec(status)[1] * 1024;
      now += +/VmRSS:\s+(\d+)/.exec(status)[1] * 1024;
      ++count;
    } catch { /* gone meanwhile */ }
  }
  return { peak, now, count };
}

// The processes of one --type: their peaks start again from what they hold now, so that a
// peak read later is that of the work since (the GPU process serves every page of the browser).
function restartPeaks(kind) {
  for (const pid of ownProcesses()) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(`--type=${kind}`)) continue;
      fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch { /* gone meanwhile, or not ours to reset */ }
  }
}

// Until the renderers of closed pages are gone, so that the next page's memory is its own.
async function renderersGone() {
  for (let waited = 0; waited < 5000; waited += 20) {
    if (processMemory('renderer').count === 0) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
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
async function viewerRun(build) {
  await renderersGone();
  const { page, context } = await viewerPage(browser, build.url, { width: 1280, height: 900 });
  restartPeaks('renderer');
  restartPeaks('gpu-process');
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
  return { fresh, before, firstView, opened, canvasSize, steps, after, held, warmDecodeMs };
}

// A first decode happens once per page, so it is taken on several fresh pages, each with its
// module compiled anew, and set beside native decodes each in a fresh process: a single first
// decode against the best of several native ones would count the machine's other load on one
// side only.
// Each fresh page's opening is traced too, for the longest task of the page's main thread from
// the file handed to the viewer to its first full view (Chromium's RunTask events of
// CrRendererMain): how long the page cannot answer a key or a pointer.
const FRESH_PAGES = 5;
async function freshDecode(build) {
  await renderersGone();
  const other = await viewerPage(browser, build.url, { width: 1280, height: 900 });
  await other.page.evaluate(async () => {
    window.esize = new File([await (await fetch('files/esize.cal')).arrayBuffer()], 'esize.cal');
  });
  await other.page.waitForTimeout(300);
  const trace = path.join(work, 'open-trace.json');
  await browser.startTracing(other.page, { path: trace,
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const ms = await other.page.evaluate(async () => {
    await window.pavocalsViewer.open(window.esize, 'esize.cal');
    await window.pavocalsViewer.drawn();
    return window.pavocalsViewer.viewState().decodeMs;
  });
  await browser.stopTracing();
  await other.context.close();
  return { ms, longestTaskMs: longestMainTask(JSON.parse(fs.readFileSync(trace, 'utf8'))) };
}

function longestMainTask(trace) {
  const events = trace.traceEvents ?? trace;
  const main = new Set(events.filter((e) => e.name === 'thread_name' &&
    e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  let longest = 0;
  for (const e of events) {
    if (e.name === 'RunTask' && e.ph === 'X' && main.has(`${e.pid}:${e.tid}`)) {
      longest = Math.max(longest, e.dur / 1000);
    }
  }
  return +longest.toFixed(1);
}

// pdf.js, in a page of its own with the viewer's canvas size.
async function pdfjsRun(canvasSize) {
  await renderersGone();
  const pdfContext = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const pdfPage = await pdfContext.newPage();
  await pdfPage.goto(`${url}bench/pdfjs.html?width=${canvasSize[0]}&height=${canvasSize[1]}`);
  await pdfPage.waitForSelector('body[data-ready="true"]');
  const ms = await chooseAndTime(pdfPage, pdf, async () => {
    await window.shown;
    return performance.now() - window.chosenAt;
  });
  await pdfContext.close();
  return ms;
}

// The builds in the order of round r: ours first in the first round, the baseline's in the next.
const inTurn = (r) => (r % 2 ? [...builds].reverse() : builds);
const measured = new Map(builds.map((b) => [b, { runs: [], firstDecodes: [], longestTasks: [],
  nativeBest: [], nativeCold: [] }]));
const pdfjsMs = [];
// The browser's first page pays for setting itself up (its GPU process, its caches), which
// would fall on whichever build the first round takes first: a run of each is made, and
// dropped, before the rounds.
for (const build of builds) await viewerRun(build);
for (let r = 0; r < rounds; ++r) {
  for (const build of inTurn(r)) measured.get(build).runs.push(await viewerRun(build));
  for (let i = 0; i < FRESH_PAGES; ++i) {
    for (const build of inTurn(r + i)) {
      const { ms, longestTaskMs } = await freshDecode(build);
      measured.get(build).firstDecodes.push(ms);
      measured.get(build).longestTasks.push(longestTaskMs);
    }
  }
  pdfjsMs.push(await pdfjsRun(measured.get(builds[0]).runs[0].canvasSize));
}
await browser.close();
for (const build of builds) build.server?.close();
server.close();

const nativeDecode = (build, runs) => +execFileSync('python3',
  [path.join(source, 'bench/native_decode.py'), build.native, cal, String(runs)],
  { encoding: 'utf8' });
for (let r = 0; r < rounds; ++r) {
  for (let i = 0; i < FRESH_PAGES; ++i) {
    for (const build of inTurn(r + i)) measured.get(build).nativeCold.push(nativeDecode(build, 1));
  }
  for (const build of inTurn(r)) measured.get(build).nativeBest.push(nativeDecode(build, 5));
}

// The median; of an even count, the mean of the middle two.
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const half = sorted.length >> 1;
  return sorted.length % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
};
const mib = (bytes) => +(bytes / MiB).toFixed(1);

// One build's figures, each the median of the rounds'.
function reportOf({ runs, firstDecodes, longestTasks, nativeBest, nativeCold }) {
  const of = (figure) => median(runs.map(figure));
  const grow = (run, k, from = run.before) => run.after[k].peak - from[k].now;
  const firstViewMs = of((run) => run.firstView.ms);
  const pdfjs = median(pdfjsMs);
  const wasmDecodeMs = of((run) => run.firstView.state.decodeMs);
  const native = median(nativeBest);
  const warmDecodeMs = of((run) => run.warmDecodeMs);
  const moduleMemory = of((run) => run.held.moduleMemory);
  return {
    picture: '17600 x 13600, 400 dpi, CALS Type 1 of ' + fs.statSync(cal).size + ' bytes',
    canvas: runs[0].canvasSize,
    ...(runs.length > 1 && { rounds: runs.length }),
    firstViewMs: +firstViewMs.toFixed(1),
    pdfjsFirstViewMs: +pdfjs.toFixed(1),
    pdfjsOverViewer: +(pdfjs / firstViewMs).toFixed(1),
    wasmDecodeMs: +wasmDecodeMs.toFixed(1),
    nativeDecodeMs: native,
    wasmOverNative: +(wasmDecodeMs / native).toFixed(2),
    freshPageFirstDecodesMs: firstDecodes.map((ms) => +ms.toFixed(1)),
    nativeColdDecodesMs: nativeCold,
    firstOverNativeColdMedians: +(median(firstDecodes) / median(nativeCold)).toFixed(2),
    wasmWarmDecodeMs: +warmDecodeMs.toFixed(1),
    openingLongestMainTasksMs: longestTasks,
    openingLongestMainTaskMs: median(longestTasks),
    wasmWarmOverNative: +(warmDecodeMs / native).toFixed(2),
    worstStepFrameMs: +of((run) => Math.max(...run.steps.map((s) => s.frameMs))).toFixed(2),
    steps: runs[0].steps.map((s, i) => ({ ...s, scale: +s.scale.toFixed(4),
      frameMs: +of((run) => run.steps[i].frameMs).toFixed(2),
      fullMs: +of((run) => run.steps[i].fullMs).toFixed(1) })),
    rasterMiB: +(rasterBytes / MiB).toFixed(1),
    rendererGrowthMiB: mib(of((run) => grow(run, 'renderer'))),
    gpuGrowthMiB: mib(of((run) => grow(run, 'gpu'))),
    tabGrowthOverRasterMiB: mib(of((run) => grow(run, 'renderer') + grow(run, 'gpu')
      - rasterBytes)),
    freshRendererGrowthMiB: mib(of((run) => grow(run, 'renderer', run.fresh))),
    freshGpuGrowthMiB: mib(of((run) => grow(run, 'gpu', run.fresh))),
    freshTabGrowthOverRasterMiB: mib(of((run) => grow(run, 'renderer', run.fresh)
      + grow(run, 'gpu', run.fresh) - rasterBytes)),
    heldAtEndMiB: { jsHeap: mib(of((run) => run.held.jsHeap)), module: mib(moduleMemory),
      tiles: mib(of((run) => run.held.tileBytes)), canvas: mib(of((run) => run.held.canvasBytes)) },
    moduleMemoryMiB: mib(moduleMemory),
    rendererAtFirstViewMiB: mib(of((run) => run.opened.renderer.now - run.before.renderer.now)),
    rendererPeakMiB: mib(of((run) => run.after.renderer.peak)),
  };
}

const reports = builds.map((build) => reportOf(measured.get(build)));
if (!baseline) {
  console.log(JSON.stringify(reports[0], null, 2));
} else {
  // Each figure of both builds, the baseline's over ours, and the peer's time over each build's
  // (for a decode the native module's, of the same build; below 1, for the browser costs).
  const [now, then] = reports;
  const slowest = (report) => Math.max(...report.steps.map((s) => s.fullMs));
  const rows = [
    ['file chosen to first full view, fitted (ms)', (x) => x.firstViewMs, (x) => x.pdfjsFirstViewMs,
      'pdf.js'],
    ['decode, the first after a small drawing (ms)', (x) => x.wasmDecodeMs, (x) => x.nativeDecodeMs,
      'native best of 5'],
    ['decode, the first on a fresh page, median (ms)', (x) => median(x.freshPageFirstDecodesMs),
      (x) => median(x.nativeColdDecodesMs), 'native, fresh processes'],
    ['decode, warm, best of three (ms)', (x) => x.wasmWarmDecodeMs, (x) => x.nativeDecodeMs,
      'native best of 5'],
    ['the main thread\'s longest task while it opens, median (ms)',
      (x) => x.openingLongestMainTaskMs],
    ['a step\'s frame, the worst (ms)', (x) => x.worstStepFrameMs],
    ['a step drawn in full, the slowest (ms)', slowest],
    ['tab\'s memory over the raster, from a fresh page (MiB)',
      (x) => x.freshTabGrowthOverRasterMiB],
    ['tab\'s memory over the raster, after a small drawing (MiB)',
      (x) => x.tabGrowthOverRasterMiB],
  ];
  const comparison = rows.map(([measure, figure, peer, peerName]) => ({
    measure, now: figure(now), baseline: figure(then),
    baselineOverNow: +(figure(then) / figure(now)).toFixed(2),
    ...(peer && { peer: peerName, peerNow: peer(now), peerBaseline: peer(then),
      peerOverNow: +(peer(now) / figure(now)).toFixed(2),
      peerOverBaseline: +(peer(then) / figure(then)).toFixed(2) }),
  }));
  const cell = (v, width) => String(v ?? '').padStart(width);
  const line = (...cells) => console.log(cells.join(' ').trimEnd());
  line('measure'.padEnd(58), cell('now', 8), cell('baseline', 8), cell('base/now', 8),
    cell('peer/now', 9), cell('peer/base', 9), ' peer');
  for (const c of comparison) {
    line(c.measure.padEnd(58), cell(c.now.toFixed(1), 8), cell(c.baseline.toFixed(1), 8),
      cell(c.baselineOverNow.toFixed(2), 8), cell(c.peerOverNow?.toFixed(2), 9),
      cell(c.peerOverBaseline?.toFixed(2), 9), ` ${c.peer ?? ''}`);
  }
  console.log(JSON.stringify({ current: now, baseline: { ...then, build: baseline },
    comparison }, null, 2));
}
