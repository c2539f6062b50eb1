// Typing into a 20,000-word note and opening it from the list, each beside the same measure on
// a short note in the same run. Run with `npm run bench:typing` (needs PAVENDOR_BIN).
import { afterAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from '../harness';
import { invokeFromPage, signIn } from '../flows';

const LONG_WORDS = 20_000;
const SHORT_WORDS = 100;
const KEYSTROKES = 80;
const OPENS = 5;

let world: World | null = null;
afterAll(async () => {
  await world?.close();
});

const WORDS = 'the learner wrote about a long journey across the river to the old city'.split(' ');

function body(words: number): string {
  const paragraphs: string[] = [];
  for (let done = 0; done < words; done += 100) {
    const count = Math.min(100, words - done);
    const text = Array.from({ length: count }, (_, i) => WORDS[(done + i) % WORDS.length]);
    paragraphs.push(`<p>${text.join(' ')}.</p>`);
  }
  return paragraphs.join('');
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Milliseconds from the click on a row to the first frame after the note's text is shown. */
async function openTime(page: Page, title: string, paragraphs: number): Promise<number> {
  return page.evaluate(
    async ({ title, paragraphs }) => {
      const rows = Array.from(document.querySelectorAll<HTMLButtonElement>('.notelist__open'));
      const row = rows.find((r) => r.querySelector('.notelist__name')?.textContent === title)!;
      const start = performance.now();
      row.click();
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (;;) {
        await frame();
        const doc = document.querySelector('.tiptap');
        const shown = document.querySelector<HTMLInputElement>('.editor__title')?.value === title;
        if (shown && doc && doc.childElementCount >= paragraphs) break;
      }
      await frame();
      return performance.now() - start;
    },
    { title, paragraphs },
  );
}

/** Median milliseconds from each key press to the frame that shows it. */
async function typingTime(page: Page): Promise<number> {
  await page.evaluate(() => {
    const doc = document.querySelector<HTMLElement>('.tiptap')!;
    doc.focus();
    const selection = window.getSelection()!;
    selection.selectAllChildren(doc.lastElementChild!);
    selection.collapseToEnd();
    const samples: number[] = [];
    (window as unknown as { __samples: number[] }).__samples = samples;
    document.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => samples.push(performance.now() - start);
          channel.port2.postMessage(null);
        });
      },
      { capture: true },
    );
  });
  const text = 'quick brown foxes jump '.repeat(8).slice(0, KEYSTROKES);
  await page.keyboard.type(text, { delay: 150 });
  await page.waitForTimeout(500);
  const samples = await page.evaluate(
    () => (window as unknown as { __samples: number[] }).__samples,
  );
  expect(samples.length).toBe(KEYSTROKES);
  return median(samples);
}

const line = (name: string, value: number, baseline: number) =>
  process.stdout.write(
    `${name}: ${value.toFixed(1)} ms (baseline ${baseline.toFixed(1)} ms, ratio ${(value / baseline).toFixed(2)})\n`,
  );

it('types into and opens a 20,000-word note', async () => {
  world = await startWorld();
  const { page } = world;
  await signIn(page);
  for (const [title, words] of [
    ['Long note', LONG_WORDS],
    ['Short note', SHORT_WORDS],
  ] as const) {
    const { status } = await invokeFromPage(page, 'notes_create', {
      input: { title, contentHtml: body(words) },
    });
    expect(status).toBe(200);
  }
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__row').nth(1).waitFor();

  const longOpens: number[] = [];
  const shortOpens: number[] = [];
  for (let i = 0; i < OPENS; i++) {
    shortOpens.push(await openTime(page, 'Short note', SHORT_WORDS / 100));
    longOpens.push(await openTime(page, 'Long note', LONG_WORDS / 100));
  }

  await openTime(page, 'Short note', 1);
  const shortTyping = await typingTime(page);
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__row').nth(1).waitFor();
  await openTime(page, 'Long note', LONG_WORDS / 100);
  const longTyping = await typingTime(page);

  line('typing, keystroke to paint, median, 20,000-word note', longTyping, shortTyping);
  line('opening the 20,000-word note from the list, median', median(longOpens), median(shortOpens));
});
