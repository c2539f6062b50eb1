// The spell-check worker in Chromium: loading the word list and checking a 5,000-word note, each
// the median of several runs on a fresh worker, beside `hunspell -l` (Debian's en_US) on the same
// text in the same run. Run with `npm run bench:spellcheck` (needs PAVENDOR_BIN and hunspell).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { repoRoot, startWorld, type World } from '../harness';
import { invokeFromPage, signIn } from '../flows';

const RUNS = 7;
const WORDS = 5000;
const PARAGRAPH_WORDS = 100;

let world: World | null = null;
const scratch = mkdtempSync(join(tmpdir(), 'kepra-spell-bench-'));
afterAll(async () => {
  await world?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Paragraphs from the fixed test list: its correct words, with every 20th word misspelt. */
function noteParagraphs(): string[] {
  const sections = new Map<string, string[]>();
  let section = '';
  for (const line of readFileSync(
    join(repoRoot, 'frontend/src/editor/spellcheck/testdata/words.txt'),
    'utf8',
  ).split('\n')) {
    if (line.startsWith('#')) section = line.slice(1).trim();
    else if (line !== '') sections.set(section, [...(sections.get(section) ?? []), line]);
  }
  const correct = sections.get('correct') ?? [];
  const misspelt = sections.get('misspelt by one edit') ?? [];
  const word = (i: number) =>
    i % 20 === 19 ? misspelt[(i * 7) % misspelt.length] : correct[(i * 7) % correct.length];
  const paragraphs: string[] = [];
  for (let done = 0; done < WORDS; done += PARAGRAPH_WORDS) {
    const words = Array.from({ length: PARAGRAPH_WORDS }, (_, i) => word(done + i));
    paragraphs.push(`${words.join(' ')}.`);
  }
  return paragraphs;
}

/** Milliseconds of one `hunspell -l` run over a file. */
function hunspellRun(file: string): { ms: number; misspelt: number } {
  const start = performance.now();
  const run = spawnSync('hunspell', ['-l', '-i', 'UTF-8', '-d', 'en_US', file], {
    encoding: 'utf8',
  });
  const ms = performance.now() - start;
  if (run.status !== 0) throw new Error(`hunspell failed: ${run.error?.message ?? run.stderr}`);
  return { ms, misspelt: run.stdout.split('\n').filter(Boolean).length };
}

it('loads the word list and checks a 5,000-word note', async () => {
  world = await startWorld();
  const { page } = world;
  const workerUrls: string[] = [];
  page.on('request', (request) => workerUrls.push(request.url()));
  await signIn(page);
  await invokeFromPage(page, 'notes_create', {
    input: { title: 'Bench', contentHtml: '<p>Start.</p>' },
  });
  await page.reload();
  await page.locator('.notelist__open', { hasText: 'Bench' }).click();
  await expect
    .poll(() => workerUrls.find((u) => u.includes('spellcheck.worker')), { timeout: 15_000 })
    .toBeTruthy();
  const workerUrl = workerUrls.find((u) => u.includes('spellcheck.worker'))!;

  const paragraphs = noteParagraphs();
  const measured = await page.evaluate(
    async ({ workerUrl, paragraphs, runs }) => {
      const [aff, words] = await Promise.all(
        ['/dict/en.aff', '/dict/en.words'].map(async (u) => (await fetch(u)).text()),
      );
      const loads: number[] = [];
      const checks: number[] = [];
      let misspelt = 0;
      for (let run = 0; run < runs; run++) {
        const worker = new Worker(workerUrl, { type: 'module' });
        const next = () =>
          new Promise<{ kind: string; results?: [number, number][][] }>((resolve) => {
            worker.onmessage = (event) => resolve(event.data);
          });
        let start = performance.now();
        worker.postMessage({ kind: 'load', aff, words, ignored: [] });
        const loaded = await next();
        if (loaded.kind !== 'ready') throw new Error(`load answered ${loaded.kind}`);
        loads.push(performance.now() - start);
        start = performance.now();
        worker.postMessage({ kind: 'check', id: 1, texts: paragraphs });
        const checked = await next();
        checks.push(performance.now() - start);
        misspelt = (checked.results ?? []).reduce((sum, ranges) => sum + ranges.length, 0);
        worker.terminate();
      }
      return { loads, checks, misspelt };
    },
    { workerUrl, paragraphs, runs: RUNS },
  );

  const noteFile = join(scratch, 'note.txt');
  const emptyFile = join(scratch, 'empty.txt');
  writeFileSync(noteFile, `${paragraphs.join('\n')}\n`);
  writeFileSync(emptyFile, '');
  const peerFull = Array.from({ length: RUNS }, () => hunspellRun(noteFile));
  const peerEmpty = Array.from({ length: RUNS }, () => hunspellRun(emptyFile));

  const load = median(measured.loads);
  const check = median(measured.checks);
  const peerTotal = median(peerFull.map((r) => r.ms));
  const peerStart = median(peerEmpty.map((r) => r.ms));
  const peerCheck = Math.max(peerTotal - peerStart, 0.01);
  const ratio = (ours: number, theirs: number) => `${(ours / theirs).toPrecision(2)}x`;
  const ms = (value: number) => `${value.toFixed(1).padStart(8)} ms`;
  process.stdout.write(
    [
      `spell-check worker in Chromium, median of ${RUNS} runs, ${WORDS} words in ${paragraphs.length} paragraphs:`,
      `  load word list          ${ms(load)}`,
      `  check the note          ${ms(check)}   (${measured.misspelt} misspellings)`,
      `hunspell -l (Debian en_US) on the same text, median of ${RUNS} runs:`,
      `  start and load (empty)  ${ms(peerStart)}`,
      `  start, load and check   ${ms(peerTotal)}   (${peerFull[0].misspelt} misspellings)`,
      `  check alone (difference)${ms(peerCheck)}`,
      `ratios (worker / hunspell): load ${ratio(load, peerStart)}, check ${ratio(check, peerCheck)}, both ${ratio(load + check, peerTotal)}`,
      '',
    ].join('\n'),
  );
  expect(paragraphs.join(' ').split(' ')).toHaveLength(WORDS);
  expect(measured.misspelt).toBeGreaterThan(0);
});
