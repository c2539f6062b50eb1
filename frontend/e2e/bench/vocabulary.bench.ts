// Scrolling the word grid with 5,000 loaded words: frames dropped and time per frame while the
// grid scrolls at a steady speed, beside the same scroll over one page of 500 words in the same
// run. Run with `npm run bench:vocabulary` (needs PAVENDOR_BIN).
import { afterAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from '../harness';
import { invokeFromPage, signIn } from '../flows';

const WORDS = 5_000;
const PAGE = 500;
const FRAMES = 300;
const STEP_PX = 60;
const RUNS = 3;

let world: World | null = null;
afterAll(async () => {
  await world?.close();
});

/** Saves `count` words through the page's own session, a few requests at a time. */
async function seed(page: Page, count: number): Promise<void> {
  await page.evaluate(async (count) => {
    const token = sessionStorage.getItem('pavendor.token') ?? '';
    const save = (i: number) =>
      fetch('/ipc/vocabulary_save', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({
          input: {
            word: `word${String(i).padStart(5, '0')}`,
            translation: `tarjima ${i}`,
            definition: `a definition long enough to fill two lines of the card, number ${i}, with a few more words after it`,
            partOfSpeech: 'noun',
            tags: i % 3 === 0 ? ['Important', 'bench'] : ['bench'],
          },
        }),
      }).then((r) => {
        if (!r.ok) throw new Error(`save ${i}: ${r.status}`);
      });
    for (let i = 0; i < count; i += 16) {
      await Promise.all(Array.from({ length: Math.min(16, count - i) }, (_, k) => save(i + k)));
    }
  }, count);
}

interface ScrollFigures {
  meanFrameMs: number;
  p95FrameMs: number;
  dropped: number;
  cardsInDocument: number;
}

/** Scrolls the grid by a fixed step on every animation frame and times the frames. */
async function scrollGrid(page: Page): Promise<ScrollFigures> {
  return page.evaluate(
    async ({ frames, step }) => {
      const grid = document.querySelector<HTMLElement>('.word-grid')!;
      grid.scrollTop = 0;
      await new Promise((resolve) => setTimeout(resolve, 200));
      const stamps: number[] = [];
      let most = 0;
      await new Promise<void>((resolve) => {
        const tick = (now: number) => {
          stamps.push(now);
          most = Math.max(most, grid.querySelectorAll('.word-card').length);
          if (stamps.length > frames) return resolve();
          grid.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
      const sorted = [...gaps].sort((a, b) => a - b);
      const vsync = sorted[sorted.length >> 1];
      return {
        meanFrameMs: gaps.reduce((a, b) => a + b, 0) / gaps.length,
        p95FrameMs: sorted[Math.floor(sorted.length * 0.95)],
        // A frame that took more than one and a half refresh intervals missed at least one.
        dropped: gaps.reduce((n, gap) => n + Math.max(0, Math.round(gap / vsync) - 1), 0),
        cardsInDocument: most,
      };
    },
    { frames: FRAMES, step: STEP_PX },
  );
}

async function savedCount(page: Page): Promise<number> {
  return page.locator('.word-grid').evaluate(() => {
    const sub = document.querySelector('.vocab .screen__sub')?.textContent ?? '';
    return Number(sub.replace(/\D/g, ''));
  });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1];

function best(runs: ScrollFigures[]): ScrollFigures {
  return {
    meanFrameMs: median(runs.map((r) => r.meanFrameMs)),
    p95FrameMs: median(runs.map((r) => r.p95FrameMs)),
    dropped: median(runs.map((r) => r.dropped)),
    cardsInDocument: Math.max(...runs.map((r) => r.cardsInDocument)),
  };
}

it('scrolls 5,000 loaded words as smoothly as one page', async () => {
  world = await startWorld({ width: 1280, height: 800 });
  const { page } = world;
  await signIn(page);
  await seed(page, WORDS);
  expect(
    (
      (await invokeFromPage(page, 'vocabulary_page', { filter: { limit: 1 } })).body as {
        total: number;
      }
    ).total,
  ).toBe(WORDS);

  await page.getByRole('button', { name: 'All words' }).click();
  await page.locator('.word-card').first().waitFor();
  expect(await savedCount(page)).toBe(WORDS);

  const onePage: ScrollFigures[] = [];
  for (let run = 0; run < RUNS; run++) onePage.push(await scrollGrid(page));

  const more = page.getByRole('button', { name: 'Load more' });
  const rows = () =>
    page.evaluate(() => document.querySelector('.word-grid__canvas')?.getAttribute('data-rows'));
  for (let loaded = PAGE; loaded < WORDS; loaded += PAGE) {
    const before = await rows();
    await more.click();
    await expect.poll(rows, { timeout: 30_000 }).not.toBe(before);
  }
  await more.waitFor({ state: 'detached' });

  const all: ScrollFigures[] = [];
  for (let run = 0; run < RUNS; run++) all.push(await scrollGrid(page));

  const base = best(onePage);
  const full = best(all);
  const line = (name: string, value: number, baseline: number, unit: string) =>
    `${name}: ${value.toFixed(1)}${unit} (baseline ${baseline.toFixed(1)}${unit}, ratio ${(
      value / Math.max(baseline, 0.001)
    ).toFixed(2)})\n`;
  process.stdout.write(
    `\nScrolling the word grid, ${FRAMES} frames at ${STEP_PX} px per frame, median of ${RUNS} runs;\n` +
      `${WORDS} words loaded against a baseline of ${PAGE} words\n` +
      line('mean time per frame', full.meanFrameMs, base.meanFrameMs, ' ms') +
      line('95th percentile frame', full.p95FrameMs, base.p95FrameMs, ' ms') +
      line('frames dropped', full.dropped, base.dropped, '') +
      line('most cards in the document', full.cardsInDocument, base.cardsInDocument, ''),
  );
  expect(full.cardsInDocument).toBeLessThan(100);
});
