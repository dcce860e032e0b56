// `pavocals view FILE...`: the command serves the built viewer and the named files on the
// loopback address, and the page opens them as pages; nothing else is served.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { launch, nativeBuild, siteDir, sourceDir } from './harness.mjs';

test('pavocals view serves the viewer and the named files, and nothing else', async () => {
  const files = ['drawing.cal', 'drawing.tg4'].map((f) => path.join(sourceDir, 'examples', f));
  const server = spawn(path.join(nativeBuild, 'bin', 'pavocals'),
    ['view', '--site', siteDir, ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
  const browser = await launch();
  try {
    const address = await new Promise((resolve, reject) => {
      server.stdout.once('data', (d) => resolve(String(d).trim()));
      server.once('exit', (code) => reject(new Error(`pavocals view exited with ${code}`)));
    });
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/\?list=files\.json$/);
    const { origin, pathname: token } = new URL(address);
    for (const [target, status] of [['files/2', 404], ['../CMakeLists.txt', 404],
      ['%2e%2e/CMakeLists.txt', 404], ['files/1x', 404], ['files/-1', 404], ['viewer.css', 200]]) {
      assert.equal((await fetch(origin + token + target)).status, status, target);
    }
    assert.equal((await fetch(`${origin}/viewer.css`)).status, 404, 'without the token');
    const headers = (await fetch(origin + token)).headers;
    assert.match(headers.get('content-security-policy'), /frame-ancestors 'none'/);
    const page = await (await browser.newContext()).newPage();
    await page.goto(address);
    await page.waitForSelector('body[data-ready="true"]');
    const state = await page.evaluate(() => window.pavocalsViewer.drawn());
    assert.deepEqual([state.page, state.pages], [0, 2]);
    assert.equal(state.file.fileName, 'drawing.cal');
    assert.equal(state.file.kind, 'CALS Type 1');
  } finally {
    await browser.close();
    server.kill('SIGINT');
  }
  const code = await new Promise((resolve) => {
    if (server.exitCode !== null || server.signalCode !== null) resolve(server.exitCode);
    else server.once('exit', (c) => resolve(c));
  });
  assert.equal(code, 130, 'stopped by SIGINT');
});
