import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { dictionaryKnowsKittiwake, invokeFromPage, signIn } from './flows';
import { makePdf } from './tinyPdf';
import { readingParagraphs, splitReadingWords, textTokenKey } from '../src/reading/readingWords.ts';

let world: World | null = null;
let folder: string | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

const STORY = [
  'The harbour was quiet before dawn.',
  'Fishing boats rocked against the old harbour wall,',
  'and a lonely kittiwake watched the tide come in.',
];

async function workspace(options: Parameters<typeof startWorld>[0] = {}): Promise<Page> {
  world = await startWorld(options);
  dictionaryKnowsKittiwake(world);
  folder = mkdtempSync(join(tmpdir(), 'kepra-reading-'));
  await signIn(world.page);
  return world.page;
}

async function openReading(page: Page): Promise<void> {
  await page.locator('.navbtn', { hasText: 'Reading' }).click();
  await page.getByText('Open a file or paste text to start reading').waitFor();
}

/** Answers the next file dialog (a prompt in browser mode) with `path`. */
const answerDialog = (page: Page, path: string) =>
  page.once('dialog', (dialog) => void dialog.accept(path));

const word = (page: Page, key: string) => page.locator(`.rw[data-w="${key}"]`);

/** Paints the selected words from the highlight toolbar. */
const highlight = (page: Page, colour: string) =>
  page.getByRole('toolbar', { name: 'Highlight' }).getByRole('button', { name: colour }).click();

/** Opens a word's popup and marks it to learn. */
async function markUnknown(page: Page, text: string): Promise<void> {
  await word(page, text).click();
  await page
    .getByRole('dialog', { name: text })
    .getByRole('button', { name: 'Mark as unknown' })
    .click();
}

/** Opens the reading screen and reads `text` pasted into its dialog. */
async function readPasted(page: Page, text: string): Promise<void> {
  await openReading(page);
  await page.getByRole('button', { name: 'Paste text' }).click();
  const dialog = page.getByRole('dialog', { name: 'Paste text to read' });
  await dialog.getByLabel('Paste or type the text here…').fill(text);
  await dialog.getByRole('button', { name: 'Read' }).click();
}

/** Writes `bytes` as a PDF named `name`, opens it from the reading screen and waits for its words. */
async function openPdf(page: Page, name: string, bytes: Buffer): Promise<void> {
  const pdf = join(folder!, name);
  writeFileSync(pdf, bytes);
  await openReading(page);
  answerDialog(page, pdf);
  await page.getByRole('button', { name: 'Open file' }).click();
  await page.locator('.textLayer[data-ready="true"]').waitFor();
}

/** Writes the story as a PDF named `name` and opens it from the reading screen. */
const openStoryPdf = (page: Page, name: string) => openPdf(page, name, makePdf([STORY]));

/** Selects the text from the start of one word element to the end of another, then releases. */
async function selectWords(page: Page, fromKey: string, toKey: string): Promise<void> {
  await page.evaluate(
    ([from, to]) => {
      const start = document.querySelector(`.rw[data-k="${from}"]`)!;
      const end = document.querySelector(`.rw[data-k="${to}"]`)!;
      const range = document.createRange();
      range.setStart(start.firstChild!, 0);
      range.setEnd(end.firstChild!, end.textContent!.length);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      end.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    },
    [fromKey, toKey],
  );
}

const stored = (page: Page, key: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null') as unknown, key);

async function savedWord(page: Page, text: string): Promise<unknown> {
  const { status, body } = await invokeFromPage(page, 'vocabulary_find_by_word', { word: text });
  expect(status).toBe(200);
  return body;
}

describe('reading a PDF', () => {
  it('looks a word up, marks it, highlights a selection and keeps both for the next opening', async () => {
    const page = await workspace();
    await openStoryPdf(page, 'Harbour Story.PDF');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Harbour Story.PDF');
    // The parser ran in its own module worker, loaded under the page's security policy.
    expect(page.workers().some((w) => /pdf\.worker\.min-[\w-]+\.mjs$/.test(w.url()))).toBe(true);
    expect(world!.console.join('\n')).not.toMatch(/fake worker|Content Security Policy/i);
    expect(await word(page, 'harbour').count()).toBe(2);
    const src = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => e.name)
        .find((n) => n.includes('/media/')),
    );
    expect(src).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/media\/[0-9a-f-]{36}\/Harbour%20Story\.PDF$/);

    await word(page, 'kittiwake').click();
    const popup = page.getByRole('dialog', { name: 'kittiwake' });
    await popup.getByText('A seabird with long wings.').waitFor();
    expect(await popup.textContent()).toContain('/\u02c8k\u026atiwe\u026ak/');
    expect(world!.services.requests.map((r) => r.path)).toContain('/api/v2/entries/en/kittiwake');
    expect(await savedWord(page, 'kittiwake')).toBeNull();
    await popup.getByRole('button', { name: 'Mark as unknown' }).click();
    await popup.getByRole('button', { name: 'Already in your vocabulary' }).waitFor();
    expect(await savedWord(page, 'kittiwake')).toMatchObject({
      word: 'kittiwake',
      definition: 'A seabird with long wings.',
      partOfSpeech: 'noun',
    });
    expect(await word(page, 'kittiwake').getAttribute('data-unknown')).toBe('true');
    await page.getByText('1 to learn').waitFor();

    const [first, second] = await word(page, 'harbour').evaluateAll((els) =>
      els.map((el) => (el as HTMLElement).dataset.k!),
    );
    await selectWords(page, first, first);
    const toolbar = page.getByRole('toolbar', { name: 'Highlight' });
    await toolbar.waitFor();
    expect(await popup.count()).toBe(0);
    await toolbar.getByRole('button', { name: 'Green' }).click();
    expect(await page.locator('.rw[data-hl="green"]').count()).toBe(1);
    expect(await page.locator(`.rw[data-k="${second}"]`).getAttribute('data-hl')).toBeNull();
    await screenshot(page, 'reading-pdf-light');

    await page.getByRole('button', { name: 'Library' }).click();
    const row = page.locator('.reading-recent', { hasText: 'Harbour Story.PDF' });
    expect(await row.textContent()).toContain('1 to learn');
    expect(await row.textContent()).toContain('1 highlighted');
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await openReading(page);
    await page.locator('.reading-recent__open', { hasText: 'Harbour Story.PDF' }).click();
    await page.locator('.textLayer[data-ready="true"]').waitFor();
    expect(await word(page, 'kittiwake').getAttribute('data-unknown')).toBe('true');
    expect(await page.locator(`.rw[data-k="${first}"]`).getAttribute('data-hl')).toBe('green');

    await page
      .getByRole('group', { name: 'Zoom' })
      .getByRole('button', { name: 'Zoom in' })
      .click();
    expect(await page.getByRole('group', { name: 'Zoom' }).textContent()).toContain('145%');
    await page.locator('.textLayer[data-ready="true"]').waitFor();
    expect(await page.locator(`.rw[data-k="${first}"]`).getAttribute('data-hl')).toBe('green');
  });

  it('says so when a PDF cannot be read, and keeps the library', async () => {
    const page = await workspace();
    const broken = join(folder!, 'broken.pdf');
    writeFileSync(broken, 'this is not a PDF at all');
    await openReading(page);
    answerDialog(page, broken);
    await page.getByRole('button', { name: 'Open file' }).click();
    await page.getByRole('alert').getByText('That file could not be opened.').waitFor();
    expect(world!.console.some((l) => l.includes('[reading] failed to open the file'))).toBe(true);
    expect(await page.getByText('Open a file or paste text to start reading').count()).toBe(1);
  });
});

describe('reading text', () => {
  it('reads pasted text, saves a marked word and stores nothing for it', async () => {
    const page = await workspace();
    await readPasted(page, STORY.join('\n') + '\n\n\nThe end.');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Pasted text');
    expect(await page.locator('.reading-text__para').count()).toBe(2);

    await word(page, 'tide').click();
    const popup = page.getByRole('dialog', { name: 'tide' });
    await popup.getByRole('button', { name: 'Mark as unknown' }).click();
    await popup.getByRole('button', { name: 'Already in your vocabulary' }).waitFor();
    expect(await savedWord(page, 'tide')).toMatchObject({ word: 'tide' });
    const keys = await page.evaluate(() => Object.keys(localStorage));
    expect(keys.filter((k) => k.startsWith('pavendor:reading:'))).toEqual([]);
    await screenshot(page, 'reading-text-light');
  });

  it('keeps a long answer clear of its word in the smallest window, wherever the word is', async () => {
    const page = await workspace({ width: 880, height: 560 });
    // Every word has a long answer: six English definitions under the Uzbek senses.
    world!.services.on('freeDictionary', ({ word: asked }) => ({
      status: 200,
      body: [
        {
          word: asked,
          meanings: ['noun', 'verb'].map((partOfSpeech) => ({
            partOfSpeech,
            definitions: [1, 2, 3].map((n) => ({
              definition: `Sense ${n}: a sheltered stretch of water where ships may lie at anchor in safety from the open sea.`,
            })),
          })),
        },
      ],
    }));
    await readPasted(
      page,
      'Fishing boats rocked against the old harbour wall while a gull watched the tide. '.repeat(
        40,
      ),
    );
    for (const height of [0.3, 0.5, 0.7]) {
      const key = await page.evaluate((share) => {
        const y = innerHeight * share;
        const words = Array.from(document.querySelectorAll<HTMLElement>('.rw[data-w="harbour"]'));
        const near = (w: HTMLElement) => {
          const r = w.getBoundingClientRect();
          return Math.abs((r.top + r.bottom) / 2 - y);
        };
        return words.sort((a, b) => near(a) - near(b))[0]!.dataset.k!;
      }, height);
      const clicked = page.locator(`.rw[data-k="${key}"]`);
      await clicked.click();
      const popup = page.getByRole('dialog', { name: 'harbour' });
      await popup.getByText('Sense 3', { exact: false }).first().waitFor();
      // The popup is placed again once the answer has filled it: on a busy machine that can be a
      // frame or two after the text shows.
      const placement = async () => {
        const [at, box] = await Promise.all([clicked.boundingBox(), popup.boundingBox()]);
        const clear = box!.y >= at!.y + at!.height || box!.y + box!.height <= at!.y;
        return { clear, inWindow: box!.y + box!.height <= 560, box, at };
      };
      await expect
        .poll(async () => {
          const { clear, inWindow } = await placement();
          return clear && inWindow;
        })
        .toBe(true);
      await popup.getByRole('button', { name: 'Save to vocabulary' }).waitFor();
      if (height === 0.5) await screenshot(page, 'reading-popup-cut-880');
      await popup.getByRole('button', { name: 'Close' }).click();
    }
  });

  it('opens a Markdown file as plain text under its heading', async () => {
    const page = await workspace();
    const md = join(folder!, 'notes.md');
    writeFileSync(md, '# Harbour notes\n\nThe **harbour** was *quiet*.\n\n- boats\n- kittiwakes\n');
    await openReading(page);
    answerDialog(page, md);
    await page.getByRole('button', { name: 'Open file' }).click();
    await page.getByRole('heading', { level: 1, name: 'Harbour notes' }).waitFor();
    const text = await page.locator('.reading-text__article').textContent();
    expect(text).toContain('The harbour was quiet.');
    expect(text).not.toMatch(/[*#]/);
    // Each block of the Markdown is a paragraph of its own, not one run-on line.
    expect(await page.locator('.reading-text__para').allTextContents()).toEqual([
      'The harbour was quiet.',
      'boats',
      'kittiwakes',
    ]);
    expect((await stored(page, 'pavendor:reading:recents')) as unknown[]).toHaveLength(1);
  });
});

describe('two tabs', () => {
  it('keep the marks both make on one document', async () => {
    const a = await workspace();
    const b = await world!.browser.context.newPage();
    await b.goto(world!.backend.url);
    await b.locator('.app[data-ready="true"]').waitFor();
    const story = join(folder!, 'story.txt');
    writeFileSync(story, STORY.join('\n') + '\n');
    const open = async (page: Page) => {
      await openReading(page);
      answerDialog(page, story);
      await page.getByRole('button', { name: 'Open file' }).click();
      await page.locator('.reading-text__article').waitFor();
    };
    await open(a);
    await open(b);
    const [harbour] = await word(a, 'harbour').evaluateAll((els) =>
      els.map((el) => (el as HTMLElement).dataset.k!),
    );
    const dawn = (await word(a, 'dawn').getAttribute('data-k'))!;

    await selectWords(a, harbour, harbour);
    await highlight(a, 'Green');
    await selectWords(b, dawn, dawn);
    await highlight(b, 'Yellow');
    await markUnknown(b, 'tide');
    // The first tab shows the other's marks at once, beside its own.
    await a.locator(`.rw[data-k="${dawn}"][data-hl="yellow"]`).waitFor();
    await a.locator('.rw[data-w="tide"][data-unknown="true"]').waitFor();
    expect(await a.locator(`.rw[data-k="${harbour}"]`).getAttribute('data-hl')).toBe('green');

    await a.reload();
    await a.locator('.app[data-ready="true"]').waitFor();
    await openReading(a);
    const row = a.locator('.reading-recent', { hasText: 'story' });
    expect(await row.textContent()).toContain('1 to learn');
    expect(await row.textContent()).toContain('2 highlighted');
    await row.locator('.reading-recent__open').click();
    await a.locator('.reading-text__article').waitFor();
    expect(await a.locator(`.rw[data-k="${harbour}"]`).getAttribute('data-hl')).toBe('green');
    expect(await a.locator(`.rw[data-k="${dawn}"]`).getAttribute('data-hl')).toBe('yellow');
    expect(await word(a, 'tide').getAttribute('data-unknown')).toBe('true');
  });
});

describe('reading a book-length text', () => {
  // Blank lines part paragraphs; a book whose paragraphs are single lines reads as one paragraph.
  it.each([
    ['paragraphs', '\n\n', 1201],
    ['one paragraph a line', '\n', 1],
  ])(
    'opens it (%s) without drawing every word, and gives far words their keys and marks',
    async (_, separator, paragraphs) => {
      const page = await workspace();
      // About 100,000 words; the last paragraph holds the only kittiwake.
      const paragraph = `${STORY.slice(0, 2).join(' ')} The tide came in. `.repeat(6);
      const body = [...Array.from({ length: 1200 }, () => paragraph), STORY[2]].join(separator);
      // Its key as the whole text cut into words gives it, which stored highlights were keyed by.
      const last = readingParagraphs(body).length - 1;
      const kittiwakeKey = textTokenKey(
        last,
        splitReadingWords(readingParagraphs(body)[last]).findIndex((s) => s.text === 'kittiwake'),
      );
      const book = join(folder!, 'harbour.txt');
      writeFileSync(book, body);
      const toEnd = () =>
        page.locator('.reading-text').evaluate((el) => el.scrollTo(0, el.scrollHeight));

      await openReading(page);
      answerDialog(page, book);
      await page.getByRole('button', { name: 'Open file' }).click();
      await word(page, 'harbour').first().waitFor();
      expect(await page.locator('.rw').count()).toBeLessThan(10_000);
      expect(await page.locator('.reading-text__para').count()).toBe(paragraphs);

      const tide = page.getByRole('dialog', { name: 'tide' });
      await word(page, 'tide').first().click();
      await tide.getByRole('button', { name: 'Mark as unknown' }).click();
      await tide.getByRole('button', { name: 'Already in your vocabulary' }).waitFor();
      await page.keyboard.press('Escape');

      // The far end gets its words as it is reached: the word marked above is marked there too, a
      // word there can be looked up and highlighted, and the highlight is there at the next opening.
      await toEnd();
      await word(page, 'kittiwake').waitFor();
      expect(await word(page, 'tide').last().getAttribute('data-unknown')).toBe('true');
      await word(page, 'kittiwake').click();
      await page.getByRole('dialog', { name: 'kittiwake' }).waitFor();
      await page.keyboard.press('Escape');
      const [lonely, kittiwake] = await Promise.all(
        ['lonely', 'kittiwake'].map((key) => word(page, key).getAttribute('data-k')),
      );
      expect(kittiwake).toBe(kittiwakeKey);
      await dragAcross(page, lonely!, kittiwake!);
      await highlight(page, 'Green');

      await page.getByRole('button', { name: 'Library' }).click();
      await page.locator('.reading-recent__open', { hasText: 'harbour' }).click();
      await word(page, 'harbour').first().waitFor();
      expect(await page.locator('.rw[data-hl]').count()).toBe(0);
      await toEnd();
      await word(page, 'kittiwake').waitFor();
      expect(await page.locator('.rw[data-hl="green"]').allTextContents()).toEqual([
        'lonely',
        'kittiwake',
      ]);
    },
  );
});

/** Presses the mouse at the start of one word element and releases it at the end of another. */
async function dragAcross(page: Page, fromKey: string, toKey: string): Promise<void> {
  const from = (await page.locator(`.rw[data-k="${fromKey}"]`).boundingBox())!;
  const to = (await page.locator(`.rw[data-k="${toKey}"]`).boundingBox())!;
  await page.mouse.move(from.x + 1, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width - 1, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
}

const selectedText = (page: Page) => page.evaluate(() => window.getSelection()?.toString() ?? '');

describe('selecting with the mouse', () => {
  it('highlights a dragged and a double-clicked word of a pasted text, not the header', async () => {
    const page = await workspace();
    await readPasted(page, STORY.join('\n'));
    await word(page, 'kittiwake').waitFor();

    // The screen's own header is not text to select.
    const title = (await page.getByRole('heading', { level: 1 }).boundingBox())!;
    await page.mouse.move(title.x + 2, title.y + title.height / 2);
    await page.mouse.down();
    await page.mouse.move(title.x + title.width - 2, title.y + title.height / 2, { steps: 5 });
    await page.mouse.up();
    expect(await selectedText(page)).toBe('');

    const [quiet, dawn] = await Promise.all(
      ['quiet', 'dawn'].map((key) => word(page, key).getAttribute('data-k')),
    );
    await dragAcross(page, quiet!, dawn!);
    expect(await selectedText(page)).toContain('quiet before dawn');
    const toolbar = page.getByRole('toolbar', { name: 'Highlight' });
    await toolbar.getByRole('button', { name: 'Yellow' }).click();
    expect(await page.locator('.rw[data-hl="yellow"]').allTextContents()).toEqual([
      'quiet',
      'before',
      'dawn',
    ]);

    await word(page, 'tide').dblclick();
    await toolbar.getByRole('button', { name: 'Pink' }).click();
    expect(await page.locator('.rw[data-hl="pink"]').allTextContents()).toEqual(['tide']);
    expect(await page.locator('.rw[data-hl]').count()).toBe(4);
  });

  it('highlights every word of a long selection, those not drawn yet too', async () => {
    const page = await workspace();
    // One paragraph of 24,000 words: only its first pieces get word elements at once.
    await readPasted(page, `${Array.from({ length: 6000 }, () => 'the tide came in').join(' ')}.`);
    await word(page, 'tide').first().waitFor();
    const lastPiece = await page
      .locator('.reading-text [data-later]')
      .last()
      .getAttribute('data-piece');
    expect(lastPiece).not.toBeNull();
    // From the first word to the end of the last piece, as a shift-click after a scroll makes it.
    await page.evaluate(() => {
      const first = document.querySelector('.reading-text .rw')!.firstChild!;
      const pieces = document.querySelectorAll('.reading-text [data-later]');
      const last = pieces[pieces.length - 1].firstChild as Text;
      const range = document.createRange();
      range.setStart(first, 0);
      range.setEnd(last, last.length);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      document
        .querySelector('.reading-text')!
        .dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    });
    await page
      .getByRole('toolbar', { name: 'Highlight' })
      .getByRole('button', { name: 'Orange' })
      .click();
    // The last piece is drawn as it comes into view, its words in the colour.
    const last = page.locator(`.reading-text [data-piece="${lastPiece}"]`);
    await last.scrollIntoViewIfNeeded();
    await last.waitFor({ state: 'detached' });
    expect(await page.locator('.rw').last().getAttribute('data-hl')).toBe('orange');
    expect(await page.locator('.rw:not([data-hl="orange"])').count()).toBe(0);
  });

  it('highlights words dragged across in the text layer of a PDF and counts them', async () => {
    const page = await workspace();
    await openStoryPdf(page, 'Harbour.pdf');

    const [lonely, kittiwake] = await Promise.all(
      ['lonely', 'kittiwake'].map((key) => word(page, key).getAttribute('data-k')),
    );
    await dragAcross(page, lonely!, kittiwake!);
    expect(await selectedText(page)).toContain('lonely kittiwake');
    await highlight(page, 'Blue');
    expect(await page.locator('.rw[data-hl="blue"]').allTextContents()).toEqual([
      'lonely',
      'kittiwake',
    ]);

    await page.getByRole('button', { name: 'Library' }).click();
    const row = page.locator('.reading-recent', { hasText: 'Harbour.pdf' });
    expect(await row.textContent()).toContain('2 highlighted');
  });

  it('lets the whole of a page wider than the window be scrolled to, its left edge first', async () => {
    const page = await workspace();
    const pdf = join(folder!, 'Banner.pdf');
    writeFileSync(pdf, makePdf([['Leftmost words of a wide banner.']], [3000, 400]));
    await openReading(page);
    answerDialog(page, pdf);
    await page.getByRole('button', { name: 'Open file' }).click();
    await page.locator('.textLayer[data-ready="true"]').waitFor();
    const edges = () =>
      page.evaluate(() => {
        const view = document.querySelector('.reading-pdf')!;
        const sheet = document.querySelector('.reading-pdf__page')!.getBoundingClientRect();
        const first = document.querySelector('.rw[data-w="leftmost"]')!.getBoundingClientRect();
        return {
          view: view.getBoundingClientRect().left,
          page: sheet.left,
          word: first.left,
          scroll: view.scrollLeft,
          room: view.scrollWidth - view.clientWidth,
        };
      });
    const start = await edges();
    expect(start.scroll).toBe(0);
    expect(start.room).toBeGreaterThan(0);
    expect(start.page).toBeGreaterThanOrEqual(start.view);
    expect(start.word).toBeGreaterThan(start.page);
    await screenshot(page, 'reading-wide-pdf-page');
  });

  it('draws a poster-sized page, blurrier, rather than leaving it blank', async () => {
    const page = await workspace();
    // 200 x 200 inches: a canvas at full resolution would pass what the browser draws.
    await openPdf(
      page,
      'Poster.pdf',
      makePdf([['Harbour poster in large print.']], [14_400, 14_400]),
    );
    const drawn = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.reading-pdf__canvas')!;
      const word = document.querySelector('.rw[data-w="harbour"]')!.getBoundingClientRect();
      const sheet = canvas.getBoundingClientRect();
      // Canvas pixels under the word's box, which sits on the drawn word.
      const x = canvas.width / sheet.width;
      const y = canvas.height / sheet.height;
      const pixels = canvas
        .getContext('2d')!
        .getImageData(
          Math.floor((word.left - sheet.left) * x),
          Math.floor((word.top - sheet.top) * y),
          Math.max(1, Math.ceil(word.width * x)),
          Math.max(1, Math.ceil(word.height * y)),
        ).data;
      let ink = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && pixels[i] < 128) ink++;
      return { ink, width: canvas.width, height: canvas.height };
    });
    expect(drawn.ink).toBeGreaterThan(0);
    expect(drawn.width * drawn.height).toBeLessThanOrEqual(64 * 1024 * 1024);
  });

  it.each([90, 180, 270])(
    'lays the words of a page turned %i degrees over the drawn text',
    async (turn) => {
      const page = await workspace();
      const pdf = join(folder!, `Turned${turn}.pdf`);
      writeFileSync(pdf, makePdf([STORY], [612, 792], turn));
      await openReading(page);
      answerDialog(page, pdf);
      await page.getByRole('button', { name: 'Open file' }).click();
      await page.locator('.textLayer[data-ready="true"]').waitFor();
      const box = await page.evaluate(() => {
        const sheet = document.querySelector('.reading-pdf__page')!.getBoundingClientRect();
        const word = document.querySelector('.rw[data-w="kittiwake"]')!.getBoundingClientRect();
        return {
          sheet: [sheet.left, sheet.top, sheet.right, sheet.bottom],
          word: [word.left, word.top, word.width, word.height],
        };
      });
      const [left, top, width, height] = box.word;
      // Inside the page, and running the way the page's lines are drawn.
      expect(left).toBeGreaterThanOrEqual(box.sheet[0]);
      expect(top).toBeGreaterThanOrEqual(box.sheet[1]);
      expect(left + width).toBeLessThanOrEqual(box.sheet[2]);
      expect(top + height).toBeLessThanOrEqual(box.sheet[3]);
      if (turn === 180) expect(width).toBeGreaterThan(height);
      else expect(height).toBeGreaterThan(width);
      // The lines start at the top of the upright page: a turn puts them at the turned side.
      const middle = { x: left + width / 2, y: top + height / 2 };
      const sheetMiddle = {
        x: (box.sheet[0] + box.sheet[2]) / 2,
        y: (box.sheet[1] + box.sheet[3]) / 2,
      };
      if (turn === 90) expect(middle.x).toBeGreaterThan(sheetMiddle.x);
      if (turn === 180) expect(middle.y).toBeGreaterThan(sheetMiddle.y);
      if (turn === 270) expect(middle.x).toBeLessThan(sheetMiddle.x);
      // Clicked where it is drawn, once in view (a half turn puts it at the foot of the page).
      const word = page.locator('.rw[data-w="kittiwake"]');
      await word.scrollIntoViewIfNeeded();
      // A scroll closes the popup: its event comes with the next frame, before the click.
      await page.evaluate(
        () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
      );
      const shown = (await word.boundingBox())!;
      await page.mouse.click(shown.x + shown.width / 2, shown.y + shown.height / 2);
      await page.getByRole('dialog', { name: 'kittiwake' }).waitFor();
      if (turn === 90) await screenshot(page, 'reading-pdf-turned-page');
    },
  );
});

describe('writing', () => {
  it('saves an essay as a note and opens it in the editor', async () => {
    const page = await workspace();
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'writing' })),
    );
    await page.getByText('Writing Lab').first().waitFor();
    const area = page.getByRole('textbox', { name: 'Start writing your essay here...' });
    await area.fill('Teachers matter < machines & more.\n\nSecond paragraph here.');
    await page.getByRole('tab', { name: 'Adding Information' }).click();
    await area.press('End');
    await page.getByRole('button', { name: /^Furthermore, \.\.\./ }).click();
    expect(await area.inputValue()).toBe(
      'Teachers matter < machines & more.\n\nSecond paragraph here. Furthermore, ... ',
    );
    await screenshot(page, 'writing-light');
    await page.getByRole('button', { name: 'Save to Notes' }).click();
    await page.getByText('Essay saved to Notes!').waitFor();
    await page.locator('.tiptap').waitFor();

    const { body } = await invokeFromPage(page, 'notes_list', { query: {} });
    const row = (body as { id: string; title: string }[]).find((n) =>
      n.title.startsWith('[Writing] '),
    )!;
    expect(row.title).toBe('[Writing] Artificial Intelligence in Education');
    const { body: note } = await invokeFromPage(page, 'notes_get', { id: row.id });
    const html = (note as { contentHtml: string }).contentHtml;
    expect(html).toContain('<h3>Artificial Intelligence in Education</h3>');
    expect(html).toContain('Teachers matter &lt; machines &amp; more.');
    expect(html).toContain('Second paragraph here. Furthermore, ...');
    expect(await page.locator('.editor__title').inputValue()).toBe(row.title);
  });
});

describe('the note information panel', () => {
  it('exports the open note to Markdown', async () => {
    const page = await workspace();
    const { status } = await invokeFromPage(page, 'notes_create', {
      input: {
        title: 'Harbour: a story',
        contentHtml:
          '<p>The <strong>harbour</strong> was quiet.</p><ul><li>boats</li><li>kittiwakes</li></ul>',
      },
    });
    expect(status).toBe(200);
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.locator('.notelist__open', { hasText: 'Harbour: a story' }).click();
    await page.locator('.tiptap').waitFor();
    await page.getByRole('button', { name: 'Note details' }).click();
    const panel = page.locator('.note-info');
    await panel.getByRole('heading', { name: 'Words saved from this note' }).waitFor();
    expect(await panel.locator('.note-info__detail', { hasText: 'words' }).textContent()).toContain(
      '6',
    );

    const target = join(folder!, 'export', 'harbour.md');
    let offered = '';
    page.once('dialog', (dialog) => {
      offered = dialog.defaultValue();
      void dialog.accept(target);
    });
    await panel.getByRole('button', { name: 'Markdown (.md)' }).click();
    await page.getByText('Note exported').waitFor();
    expect(offered).toBe('Harbour- a story.md');
    expect(readFileSync(target, 'utf8')).toBe(
      '# Harbour: a story\n\nThe **harbour** was quiet.\n\n- boats\n- kittiwakes\n',
    );
    await screenshot(page, 'note-info-light');
  });
});

describe('screenshots', () => {
  it('shows the reading, writing and note screens in the dark theme', async () => {
    const page = await workspace({ colorScheme: 'dark' });
    await invokeFromPage(page, 'settings_update', { patch: { theme: 'dark' } });
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await openStoryPdf(page, 'Harbour Story.pdf');
    const [, harbour] = await word(page, 'harbour').evaluateAll((els) =>
      els.map((el) => (el as HTMLElement).dataset.k!),
    );
    await selectWords(page, harbour, harbour);
    await highlight(page, 'Pink');
    await markUnknown(page, 'tide');
    await page.getByRole('button', { name: 'Already in your vocabulary' }).waitFor();
    await screenshot(page, 'reading-pdf-dark');

    // In the smallest window the header's actions sit side by side below the title, each icon
    // drawn whole.
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 880, height: 560 });
    const head = await page.locator('.reading__head').evaluate((el) => ({
      rows: new Set(
        Array.from(el.querySelectorAll('.reading__actions > *')).map((a) =>
          Math.round(a.getBoundingClientRect().top),
        ),
      ).size,
      icons: Array.from(el.querySelectorAll('svg')).map((svg) => svg.getBoundingClientRect().width),
    }));
    expect(head.rows).toBe(1);
    for (const width of head.icons) expect(width).toBeGreaterThanOrEqual(12);
    await screenshot(page, 'reading-pdf-880-dark');
    await page.setViewportSize(size);

    await page.getByRole('button', { name: 'Library' }).click();
    await screenshot(page, 'reading-library-dark');
    await page.getByRole('button', { name: 'Paste text' }).click();
    await page.getByLabel('Paste or type the text here…').fill(STORY.join('\n\n'));
    await page.getByRole('button', { name: 'Read', exact: true }).click();
    await word(page, 'kittiwake').click();
    await page.getByRole('dialog', { name: 'kittiwake' }).waitFor();
    await screenshot(page, 'reading-text-dark');

    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'writing' })),
    );
    await page
      .getByRole('textbox', { name: 'Start writing your essay here...' })
      .fill(STORY.join(' '));
    await screenshot(page, 'writing-dark');

    await page.locator('.navbtn', { hasText: 'Dashboard' }).click();
    await invokeFromPage(page, 'notes_create', {
      input: { title: 'Harbour notes', contentHtml: `<p>${STORY.join(' ')}</p>` },
    });
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.locator('.notelist__open', { hasText: 'Harbour notes' }).click();
    await page.locator('.tiptap').waitFor();
    await page.getByRole('button', { name: 'Note details' }).click();
    await page
      .locator('.note-info')
      .getByRole('heading', { name: 'Words saved from this note' })
      .waitFor();
    await screenshot(page, 'note-info-dark');
  });
});
