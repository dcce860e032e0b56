// The viewer's header records and its Save as PDF, against the native command and the Python
// package: the records as `pavocals info --verbose` shows them, hostile bytes included, and the
// PDF's bytes (the records in its metadata among them) as `pavocals convert FILE OUT.pdf` and
// `pavocals.convert(FILE, OUT)` write them, which qpdf must pass.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  command, launch, nativeBuild, openFixture, picture, serve, sourceDir, viewerPage, tearDown,
} from './harness.mjs';

// The Python package from the source tree, over the build's libraries.
function pythonConvert(input, output, env) {
  execFileSync('/usr/bin/python3', ['-c', 'import sys, pavocals; pavocals.convert(*sys.argv[1:])',
    input, output], {
    env: {
      ...env, PYTHONPATH: path.join(sourceDir, 'python'),
      PAVOCALS_LIBRARY_DIR: path.join(nativeBuild, 'lib'),
    },
    stdio: 'pipe',
  });
}

// The creation time both sides write, so that the documents can be equal byte for byte.
const EPOCH = 1700000000;
const RECORD = 128;
let dir, server, url, browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pavocals-web-pdf-'));
  const pbm = picture(dir, 'drawing', 1203, 901, 1, 300);
  // Every document record set.
  command('convert', pbm, path.join(dir, 'records.cal'), '--header', 'srcdocid=DOC-1',
    '--header', 'dstdocid=D\\2', '--header', 'txtfilid=TXT', '--header', 'figid=FIG 7',
    '--header', 'srcgph=GRAPH', '--header', 'doccls=SECRET', '--header',
    'notes=a note, with: punctuation');
  command('convert', pbm, path.join(dir, 'records2.cal'), '--to', 'cals2', '--header',
    'srcdocid=TYPE2-DOC');
  command('convert', pbm, path.join(dir, 'drawing.tg4'), '--to', 'tiledg4');
  const turned = picture(dir, 'turned', 700, 500, 6, 200, 11);
  command('convert', turned, path.join(dir, 'turned.cal'));
  command('convert', turned, path.join(dir, 'turned2.cal'), '--to', 'cals2');
  // Hostile bytes in the records the reader does not check: markup, quotes, a backslash,
  // control bytes, bytes above 127, a NUL inside a record's text, a record of 0xFF.
  const hostile = Buffer.from(fs.readFileSync(path.join(dir, 'records.cal')));
  const put = (number, bytes) => {
    hostile.fill(0x20, number * RECORD, (number + 1) * RECORD);
    Buffer.from(bytes).copy(hostile, number * RECORD);
  };
  put(0, [...Buffer.from('srcdocid: <img src=x onerror="window.injected=1">'), 0xe9, 0x80, 0x1b]);
  put(11, Buffer.from('<b>bold</b> "quoted" back\\slash\ttab\rreturn'));
  put(12, [...Buffer.from('figid: before'), 0, ...Buffer.from('after the NUL')]);
  put(15, new Array(RECORD).fill(0xff));
  fs.writeFileSync(path.join(dir, 'hostile.cal'), hostile);
  fs.writeFileSync(path.join(dir, 'junk.bin'), Buffer.from('not a drawing at all'.repeat(200)));
  ({ server, url } = await serve(dir));
  browser = await launch();
});

after(() => tearDown({ browser, server, dir }));

// The records' lines of `info --verbose`, without their numbers; null for "no CALS header".
function verboseRecords(name) {
  const lines = command('info', '--verbose', path.join(dir, name)).stdout.trimEnd().split('\n');
  if (lines[1]?.trim() === 'no CALS header') return null;
  assert.equal(lines[1], '  CALS header:');
  return lines.slice(2).map((line, i) => {
    assert.equal(line.slice(0, 5), String(i + 1).padStart(4) + ' ');
    return line.slice(5);
  });
}

test('the header records as info --verbose shows them, in the state and the panel', async () => {
  const { page, context, errors } = await viewerPage(browser, url);
  for (const name of ['records.cal', 'records2.cal', 'drawing.tg4', 'hostile.cal']) {
    const state = await openFixture(page, name);
    assert.equal(state.file.error, null, name);
    const expected = verboseRecords(name);
    assert.deepEqual(state.file.records, expected, name);
    const panel = await page.$$eval('#records > *', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(panel, expected === null ? ['no CALS header']
      : expected.flatMap((line, i) => [String(i + 1), line]), name);
  }
  // The hostile file's markup stayed text: no element was made of it and no script ran.
  assert.equal(await page.$$eval('#records img, #records b', (nodes) => nodes.length), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  const hostile = verboseRecords('hostile.cal');
  assert.match(hostile[0], /\\xe9\\x80\\x1b$/);
  // Shown byte for byte, the NUL and what follows it included.
  assert.equal(hostile[12], 'figid: before\\x00after the NUL');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Save as PDF: the bytes of pavocals convert and of Python, passed by qpdf --check', async () => {
  const { page, context, errors } = await viewerPage(browser, url);
  // Type 1 bodies copied (upright and turned), the other kinds coded from the decoded raster;
  // the records kept in the metadata, the hostile ones too, and the title taken from them.
  for (const name of ['records.cal', 'turned.cal', 'hostile.cal', 'records2.cal', 'turned2.cal',
    'drawing.tg4']) {
    await openFixture(page, name);
    const bytes = Buffer.from(await page.evaluate(
      async (epoch) => Array.from(await window.pavocalsViewer.pdf({ created: epoch })), EPOCH));
    const made = path.join(dir, `${name}.web.pdf`);
    fs.writeFileSync(made, bytes);
    const expected = path.join(dir, `${name}.pdf`);
    const env = { ...process.env, SOURCE_DATE_EPOCH: String(EPOCH) };
    execFileSync(path.join(nativeBuild, 'bin', 'pavocals'), ['convert', path.join(dir, name),
      expected], { env });
    assert.ok(bytes.equals(fs.readFileSync(expected)), `${name}: the command's bytes`);
    const python = path.join(dir, `${name}.python.pdf`);
    pythonConvert(path.join(dir, name), python, env);
    assert.ok(bytes.equals(fs.readFileSync(python)), `${name}: Python's bytes`);
    execFileSync('qpdf', ['--check', made], { stdio: 'pipe' });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('p and the Save PDF button save the shown file as PDF; a file not shown has none', async () => {
  const { page, context, errors } = await viewerPage(browser, url);
  await openFixture(page, 'turned2.cal');
  await page.focus('#view');
  for (const press of [() => page.keyboard.press('p'), () => page.click('#savepdf')]) {
    const [download] = await Promise.all([page.waitForEvent('download'), press()]);
    assert.equal(download.suggestedFilename(), 'turned2.pdf');
    execFileSync('qpdf', ['--check', await download.path()], { stdio: 'pipe' });
  }
  assert.equal(await page.getAttribute('#savepdf', 'aria-label'), 'Save the file as PDF');
  await openFixture(page, 'junk.bin');
  assert.equal(await page.isDisabled('#savepdf'), true);
  const refused = await page.evaluate(async () => {
    try { await window.pavocalsViewer.pdf(); return null; } catch (e) { return e.message; }
  });
  assert.match(refused, /cannot be shown/);
  assert.deepEqual(errors, []);
  await context.close();
});
