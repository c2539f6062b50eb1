import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  defaultAccounts,
  launchBrowser,
  screenshot,
  startBackend,
  startWorld,
  type World,
} from './harness';
import { definePillPlaced, invokeFromPage, navigate, ok, reviewDeck, signIn } from './flows';
import { textOutOfBoxes } from './boxes';
import { makePdf } from './tinyPdf';
import { uz } from '../src/i18n/uz.ts';

let world: World | null = null;
let folder: string | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

const NOTE =
  '<p>Fishing boats rocked against the old harbour wall, and a lonely gull watched the ' +
  'tide come in while the town was still asleep.</p><p>The harbour was quiet before dawn.</p>';

/** A long word of the kind Uzbek builds, with nowhere to break. */
const LONG = 'Qayiqlarimizniikkinchimarotabatekshiribchiqqanimizdan';
const STORY_UZ =
  `Baliqchi qayiqlari eski bandargoh devoriga urilib chayqalardi, ${LONG} keyin esa ` +
  'mustahkamlanmaganliklaringizdan yolg‘iz chag‘alay suv ko‘tarilishini kuzatib turardi. ';
const STORY_PDF = [
  'The harbour was quiet before dawn.',
  'Fishing boats rocked against the old harbour wall,',
  'and a lonely kittiwake watched the tide come in.',
];
const GLOSSES = [
  'mustahkamlanmaganliklaringizdanmisiz',
  'bandargohdagiqayiqlarniko‘zdankechirish',
  'takrorlanmaganlaringizdanbirortasi',
  'kemalarningxavfsiztoʻxtaydiganjoyi',
  'qirg‘oqbo‘yidagiportvauningatrofi',
  'panohtopadiganjoylarimizdanbiri',
];

/** A dictionary answer for `word` with many senses, long definitions and long examples. */
const longEntry = (word: string) => [
  {
    word,
    phonetic: '/ˈhɑːbə/',
    phonetics: [{ text: '/ˈhɑːbə/', audio: '' }],
    meanings: ['noun', 'verb', 'adjective'].map((partOfSpeech) => ({
      partOfSpeech,
      definitions: Array.from({ length: 4 }, (_, i) => ({
        definition: `A sheltered stretch of water ${i + 1} where ships ${LONG} may lie at anchor in safety from the open sea.`,
        example: `The ${LONG} boats came back to the harbour before the storm broke.`,
        synonyms: ['haven', 'port', LONG],
      })),
      synonyms: ['anchorage', LONG],
      antonyms: [],
    })),
  },
];

/** What is cut off or covered on the page, as sentences; empty when nothing is. */
function findClipping(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    // Every navigation entry and its badge in sight: nothing clips or covers its edges (probed
    // clear of the rounded corners).
    const seen = (el: Element) => {
      const box = el.getBoundingClientRect();
      const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      const edges = [
        [x, box.top + 2],
        [x, box.bottom - 2],
        [box.left + 6, y],
        [box.right - 6, y],
      ];
      return edges.every(([ex, ey]) => el.contains(document.elementFromPoint(ex, ey)));
    };
    const entries = Array.from(document.querySelectorAll('.sidebar .navbtn, .subnavbtn'));
    if (entries.length !== 12) faults.push(`${entries.length} navigation entries of 12`);
    for (const entry of entries) {
      for (const part of [entry, ...Array.from(entry.querySelectorAll('.badge'))]) {
        if (!seen(part)) faults.push(`out of sight: ${entry.textContent}`);
      }
    }
    // The notes list shows two whole rows where the window has the height, and otherwise
    // scrolls to every row.
    const rows = Array.from(document.querySelectorAll('.notelist__row'));
    let scroller = rows[0]?.parentElement ?? null;
    while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) {
      scroller = scroller.parentElement;
    }
    if (!scroller) faults.push('the notes list does not scroll');
    else {
      const whole = () => {
        const list = scroller.getBoundingClientRect();
        return rows.filter((row) => {
          const box = row.getBoundingClientRect();
          return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
        });
      };
      if (innerHeight >= 720 && whole().length < 2)
        faults.push(`${whole().length} whole note rows`);
      const top = scroller.scrollTop;
      scroller.scrollTop = scroller.scrollHeight;
      if (!whole().includes(rows[rows.length - 1])) faults.push('the last note row out of reach');
      scroller.scrollTop = top;
    }

    const perRow = new Map<number, number>();
    for (const button of Array.from(document.querySelectorAll('.toolbar .icon-btn'))) {
      const top = Math.round(button.getBoundingClientRect().top);
      perRow.set(top, (perRow.get(top) ?? 0) + 1);
    }
    for (const [, count] of perRow) if (count < 2) faults.push('a toolbar row of one button');

    const pill = document.querySelector('.definepill[data-placed="true"]');
    if (!pill) faults.push('no Define pill');
    else {
      const box = pill.getBoundingClientRect();
      // The lines of the note's text, not the boxes of its blocks.
      const lines: DOMRect[] = [];
      const walker = document.createTreeWalker(
        document.querySelector('.tiptap')!,
        NodeFilter.SHOW_TEXT,
      );
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = document.createRange();
        text.selectNodeContents(node);
        lines.push(...Array.from(text.getClientRects()));
      }
      for (const line of lines) {
        const apart =
          line.right <= box.left ||
          line.left >= box.right ||
          line.bottom <= box.top ||
          line.top >= box.bottom;
        if (!apart && line.width > 0) faults.push('the Define pill covers text');
      }
    }
    return [...new Set(faults)];
  });
}

/**
 * What lies past the window's edges or over a screen's header, as sentences; empty when nothing
 * does. The page itself never scrolls; a control or a dialog out of the window must sit in a box
 * that scrolls to it; a box scrolls sideways only when it holds a page or a wide table on purpose.
 */
function edgeFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const root = document.scrollingElement!;
    if (root.scrollHeight > innerHeight + 1 || root.scrollWidth > innerWidth + 1) {
      faults.push(`the page scrolls as a whole (${root.scrollWidth}x${root.scrollHeight})`);
    }
    const name = (el: Element) =>
      [el.tagName.toLowerCase(), ...Array.from(el.classList)].join('.') +
      (el.getAttribute('aria-label') ? ` "${el.getAttribute('aria-label')}"` : '');
    const scrollsTo = (el: Element) => {
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        const style = getComputedStyle(up);
        const y = /auto|scroll/.test(style.overflowY) && up.scrollHeight > up.clientHeight + 1;
        const x = /auto|scroll/.test(style.overflowX) && up.scrollWidth > up.clientWidth + 1;
        if (x || y) return true;
      }
      return false;
    };
    const controls = 'button, input, textarea, select, a[href], [role="dialog"], [role="toolbar"]';
    for (const el of Array.from(document.querySelectorAll(controls))) {
      const box = el.getBoundingClientRect();
      if (box.width <= 2 || box.height <= 2 || el.closest('[aria-hidden="true"], .sr-only'))
        continue;
      if (getComputedStyle(el).visibility === 'hidden') continue;
      const out =
        box.left < -1 || box.top < -1 || box.right > innerWidth + 1 || box.bottom > innerHeight + 1;
      if (out && !scrollsTo(el)) faults.push(`out of the window: ${name(el)}`);
    }
    // Nothing but a modal dialog is drawn over a screen's header.
    if (!document.querySelector('[aria-modal="true"]')) {
      for (const el of Array.from(document.querySelectorAll('.app__content header button'))) {
        const box = el.getBoundingClientRect();
        if (box.width <= 2 || box.height <= 2) continue;
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        if (hit && !el.contains(hit)) faults.push(`${name(el)} covered by ${name(hit)}`);
      }
    }
    for (const el of Array.from(document.querySelectorAll('body *'))) {
      const style = getComputedStyle(el);
      if (!/auto|scroll/.test(style.overflowX) || el.scrollWidth <= el.clientWidth + 1) continue;
      if (el.closest('.reading-pdf, table, pre')) continue;
      faults.push(`a sideways scrollbar on ${name(el)}`);
    }
    return [...new Set(faults)];
  });
}

/**
 * Once the screen has settled, the text out of its boxes and what lies past the window's edges,
 * each as "where: fault"; saves a screenshot named `shot` too.
 */
async function settledFaults(page: Page, where: string, shot?: string): Promise<string[]> {
  await page.waitForTimeout(300);
  const faults = [...(await textOutOfBoxes(page, 'body')), ...(await edgeFaults(page))];
  if (shot) await screenshot(page, shot);
  return faults.map((fault) => `${where}: ${fault}`);
}

/**
 * Names among `selector` that are cut short now and give no title with their whole text, as
 * sentences; empty when every cut name can be read in full.
 */
function cutWithoutTitle(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((wanted) => {
    const faults: string[] = [];
    for (const el of Array.from(document.querySelectorAll<HTMLElement>(wanted))) {
      const text = el.textContent?.trim() ?? '';
      if (!text || el.scrollWidth <= el.clientWidth + 1) continue;
      const title = el.closest('[title]')?.getAttribute('title') ?? '';
      if (!title.includes(text)) faults.push(`"${text.slice(0, 40)}" is cut and has no title`);
    }
    return faults;
  }, selector);
}

/**
 * What a small window takes from the word list beside an open panel and a selection, as
 * sentences: the list must hold a whole card and come wholly into the window, the selection bar
 * must stay in the screen's column, and a word in many decks must keep its status in its card.
 */
function wordListFaults(page: Page, word: string): Promise<string[]> {
  return page.evaluate(
    ({ word, cardHeight }) => {
      const faults: string[] = [];
      const grid = document.querySelector<HTMLElement>('.word-grid');
      if (!grid) return ['no word list'];
      if (grid.clientHeight < cardHeight) faults.push(`the word list is ${grid.clientHeight} px`);
      grid.scrollIntoView({ block: 'end' });
      const list = grid.getBoundingClientRect();
      if (list.top < -1 || list.bottom > innerHeight + 1) faults.push('the word list out of reach');
      const column = document.querySelector('.app__content')!.getBoundingClientRect();
      const bar = document.querySelector('.bulk-bar');
      if (!bar) faults.push('no selection bar');
      for (const part of bar ? [bar, ...Array.from(bar.children)] : []) {
        const box = part.getBoundingClientRect();
        if (box.left < column.left - 1 || box.right > column.right + 1)
          faults.push(`${part.className} out of the screen's column`);
      }
      const card = document.querySelector(`.word-card[aria-label="${word}"]`);
      if (!card) return [...faults, `no card of ${word}`];
      const foot = card.querySelector('.word-card__foot')!.getBoundingClientRect();
      const badge = card.querySelector('.word-card__foot .badge')!.getBoundingClientRect();
      if (badge.width < 8 || badge.left < foot.left - 1 || badge.right > foot.right + 1)
        faults.push(`the status of ${word} is out of its card`);
      const chip = card.querySelector('.word-card__group')!.getBoundingClientRect();
      if (chip.width < 24 || chip.left < foot.left - 1) faults.push(`no deck in sight on ${word}`);
      return faults;
    },
    { word, cardHeight: 176 },
  );
}

/**
 * Lines of the word cards in sight that are cut through, text past a card's foot and rows of
 * cards drawn over one another, as sentences; empty when every line is whole.
 */
function cutWordCards(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const cards = Array.from(document.querySelectorAll('.word-card'));
    if (cards.length === 0) return ['no word cards'];
    const parts =
      '.word-card__head, .word-card__translation, .word-card__definition, .word-card__foot';
    for (const card of cards) {
      const body = card.querySelector('.word-card__body')!.getBoundingClientRect();
      for (const part of Array.from(card.querySelectorAll<HTMLElement>(parts))) {
        const what = `${card.getAttribute('aria-label')}: ${part.className}`;
        const box = part.getBoundingClientRect();
        if (box.bottom > body.bottom + 1) faults.push(`${what} past the card`);
        if (part.matches('.word-card__head, .word-card__foot')) continue;
        // A clamped text shows whole lines, never a part of one.
        const lines = box.height / parseFloat(getComputedStyle(part).lineHeight);
        if (lines < 0.98 || Math.abs(lines - Math.round(lines)) > 0.04)
          faults.push(`${what} shows ${lines.toFixed(2)} lines`);
      }
    }
    const boxes = cards.map((card) => card.getBoundingClientRect());
    for (const a of boxes) {
      for (const b of boxes) {
        if (b.top > a.top + 1 && b.top < a.bottom)
          faults.push(`a row of cards drawn over the row above it`);
      }
    }
    return [...new Set(faults)];
  });
}

/**
 * What cannot be read on the face the study screen's card shows, as sentences: text past the
 * face or under its buttons, the start or the end of a long text out of its scrolling's reach,
 * a short text off the face's middle, and the buttons under the card covered by its text. Empty
 * when all of it can be read.
 */
function flipCardFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const card = document.querySelector('.set-preview .flip-card')!;
    const face = card.querySelector(
      card.classList.contains('is-flipped') ? '.flip-card__back' : '.flip-card__front',
    )!;
    const box = face.getBoundingClientRect();
    const buttons = Array.from(face.querySelectorAll('button')).map((b) =>
      b.getBoundingClientRect(),
    );
    const textLines = () => {
      const lines: DOMRect[] = [];
      const walker = document.createTreeWalker(face, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement!;
        if (!node.textContent?.trim() || parent.closest('.flip-card__foot, .flip-card__level'))
          continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        lines.push(...Array.from(range.getClientRects()).filter((r) => r.width > 0));
      }
      return lines;
    };
    const text = `"${face.textContent!.slice(0, 24)}"`;
    const scroller = [face, ...Array.from(face.querySelectorAll('*'))].find(
      (el) =>
        /auto|scroll/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1,
    );
    const view = scroller?.getBoundingClientRect() ?? box;
    if (view.top < box.top - 1 || view.bottom > box.bottom + 1)
      faults.push(`${text}: its scrolling box is past the face`);
    const start = scroller?.scrollTop ?? 0;
    // At either end of its scrolling the text's first or last line is wholly in its box.
    for (const end of scroller ? ['start', 'end'] : ['start']) {
      if (scroller) scroller.scrollTop = end === 'start' ? 0 : scroller.scrollHeight;
      const lines = textLines();
      if (lines.length === 0) return [`${text}: no text`];
      const top = lines[0].top;
      const bottom = lines[lines.length - 1].bottom;
      if ((end === 'start' || !scroller) && top < view.top - 1)
        faults.push(`${text}: its start is out of the face`);
      if ((end === 'end' || !scroller) && bottom > view.bottom + 1)
        faults.push(`${text}: its end is out of the face`);
      for (const line of lines) {
        if (line.left < box.left - 1 || line.right > box.right + 1)
          faults.push(`${text} runs out of the face sideways`);
        const shown = line.bottom > view.top + 1 && line.top < view.bottom - 1;
        const under = buttons.some(
          (b) =>
            line.left < b.right &&
            line.right > b.left &&
            line.top < b.bottom &&
            line.bottom > b.top,
        );
        if (shown && under) faults.push(`${text} under a button`);
      }
      if (!scroller) {
        const left = Math.min(...lines.map((l) => l.left));
        const right = Math.max(...lines.map((l) => l.right));
        const [x, y] = [(box.left + box.right) / 2, (box.top + box.bottom) / 2];
        if (Math.abs((left + right) / 2 - x) > 2 || Math.abs((top + bottom) / 2 - y) > 2)
          faults.push(`${text} off the middle of the face`);
      }
    }
    if (scroller) scroller.scrollTop = start;
    // Nor does the card's text cover the buttons under it.
    for (const button of Array.from(document.querySelectorAll('.set-preview__controls button'))) {
      const b = button.getBoundingClientRect();
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      if (hit && !button.contains(hit)) faults.push(`${text} covers ${button.ariaLabel}`);
    }
    return [...new Set(faults)];
  });
}

/**
 * What of the Blast game is out of sight while the term falls, without scrolling, as sentences:
 * an answer or the sky past the window or the screen's scrolling box.
 */
function blastFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const screen = document.querySelector('.study-scroll')!;
    if (screen.scrollTop > 0) faults.push('the game is scrolled');
    const area = screen.getBoundingClientRect();
    const [top, bottom] = [Math.max(0, area.top), Math.min(innerHeight, area.bottom)];
    const parts = Array.from(document.querySelectorAll('.blast-sky, .blast-options .quiz-option'));
    if (parts.length !== 4) faults.push(`${parts.length} parts of the game of 4`);
    for (const part of parts) {
      const box = part.getBoundingClientRect();
      if (box.top < top - 1 || box.bottom > bottom + 1)
        faults.push(
          `${part.className} "${part.textContent!.slice(0, 20)}" at ${Math.round(box.top)}..${Math.round(box.bottom)} of ${Math.round(top)}..${Math.round(bottom)}`,
        );
    }
    return faults;
  });
}

/** The number of rows the editor's toolbar takes. */
const toolbarRows = (page: Page) =>
  page.evaluate(
    () =>
      new Set(
        Array.from(document.querySelectorAll('.toolbar .icon-btn')).map((b) =>
          Math.round(b.getBoundingClientRect().top),
        ),
      ).size,
  );

/** Selects `word` of the open note by dragging the mouse over it. */
async function dragOver(page: Page, word: string): Promise<void> {
  const box = await page.evaluate((wanted) => {
    const walker = document.createTreeWalker(document.querySelector('.tiptap')!, 4);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const { left, right, top, height } = range.getBoundingClientRect();
      return { left, right, y: top + height / 2 };
    }
    throw new Error(`"${wanted}" is not in the note`);
  }, word);
  await page.mouse.move(box.left + 1, box.y);
  await page.mouse.down();
  await page.mouse.move(box.right - 1, box.y, { steps: 4 });
  await page.mouse.up();
}

describe('layout', () => {
  it('cuts off, covers and loses nothing from the smallest window up, in both languages and themes', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    for (let i = 1; i <= 4; i++) {
      const { status } = await invokeFromPage(page, 'notes_create', {
        input: { title: `Harbour ${i}`, contentHtml: NOTE },
      });
      expect(status).toBe(200);
    }
    const sizes = [
      [880, 560],
      [1280, 800],
      [1600, 1000],
    ] as const;
    for (const language of ['en', 'uz'] as const) {
      for (const theme of ['light', 'dark'] as const) {
        await invokeFromPage(page, 'settings_update', { patch: { theme, uiLanguage: language } });
        for (const [width, height] of sizes) {
          await page.setViewportSize({ width, height });
          await page.reload();
          await page.locator('.app[data-ready="true"]').waitFor();
          await page.locator('.notelist__open').first().click();
          await page.locator('.tiptap').waitFor();
          await page.locator('.editor__head .icon-btn').last().click();
          await page.locator('.app__panel').waitFor();
          await dragOver(page, 'lonely');
          await definePillPlaced(page);
          const where = `${width}x${height} ${language} ${theme}`;
          expect(await findClipping(page), where).toEqual([]);
          expect(await textOutOfBoxes(page, '.notelist__tools'), where).toEqual([]);
          // The editor column beside an open panel still holds the whole toolbar on one row.
          if (width >= 1280) expect(await toolbarRows(page), where).toBe(1);
          if (width !== 1280) await screenshot(page, `layout-${width}-${language}-${theme}`);
        }
        // A window that opened large and is then made as small as it goes.
        await page.setViewportSize({ width: 880, height: 560 });
        await page.keyboard.press('ArrowRight');
        await dragOver(page, 'lonely');
        await definePillPlaced(page);
        expect(await findClipping(page), `shrunk ${language} ${theme}`).toEqual([]);
      }
    }
  }, 300_000);

  it('keeps a whole note in the sidebar at a larger text size in the smallest window', async () => {
    world = await startWorld({ width: 880, height: 560 });
    const { page } = world;
    await signIn(page);
    for (let i = 1; i <= 4; i++) {
      await ok(page, 'notes_create', { input: { title: `Harbour ${i}`, contentHtml: NOTE } });
    }
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    const faults: string[] = [];
    // At the default size the whole navigation stays put above the list's tools; at a larger
    // one the list keeps a whole note and the navigation scrolls to each of its entries.
    for (const size of ['100%', '125%']) {
      await page.evaluate((s) => (document.documentElement.style.fontSize = s), size);
      await page.waitForTimeout(300);
      await screenshot(page, `layout-sidebar-880-${size.replace('%', '')}`);
      const found = await page.evaluate((larger) => {
        const out: string[] = [];
        const inSight = (el: Element, box: DOMRect) => {
          const r = el.getBoundingClientRect();
          return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.bottom <= innerHeight;
        };
        const notes = document.querySelector('.sidebar__notes')!;
        const area = notes.getBoundingClientRect();
        const search = document.querySelector('.notelist__tools input');
        if (!search || !inSight(search, area)) out.push('the search field out of sight');
        const first = document.querySelector('.notelist__row');
        if (!first) out.push('no note row');
        else if (larger && !inSight(first, area))
          out.push(`no whole note in ${Math.round(area.height)} px`);
        const nav = document.querySelector('.sidebar__nav')!;
        if (!larger && nav.scrollHeight > nav.clientHeight + 1) out.push('the navigation scrolls');
        for (const entry of Array.from(nav.querySelectorAll('.navbtn, .subnavbtn'))) {
          entry.scrollIntoView({ block: 'nearest' });
          if (!inSight(entry, nav.getBoundingClientRect()) || document.scrollingElement!.scrollTop)
            out.push(`out of reach: ${entry.textContent}`);
        }
        nav.scrollTop = 0;
        return out;
      }, size !== '100%');
      faults.push(...found.map((f) => `${size}: ${f}`));
      faults.push(...(await edgeFaults(page)).map((f) => `${size}: ${f}`));
    }
    expect(faults).toEqual([]);
  });

  it("keeps the deck and folder lists' header buttons in their column at larger text beside the word panel", async () => {
    world = await startWorld({ width: 880, height: 560 });
    const { page } = world;
    await signIn(page);
    await ok(page, 'vocabulary_save', { input: { word: 'harbour', translation: 'bandargoh' } });
    const folder = await ok(page, 'folders_create', { name: 'Sea' });
    const deck = await ok(page, 'groups_create', { name: 'Boats' });
    await ok(page, 'groups_set_folder', { id: deck.id, folderId: folder.id });
    const faults: string[] = [];
    for (const size of ['100%', '125%', '150%']) {
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await page.evaluate((s) => (document.documentElement.style.fontSize = s), size);
      await navigate(page, 'vocabulary');
      await page.locator('.word-card__body').first().click();
      await page.locator('.word-panel').waitFor();
      for (const view of ['Study decks', 'Folders']) {
        if (view === 'Folders')
          await page.getByRole('radio', { name: view }).check({ force: true });
        else await page.locator('.sidebar').getByRole('button', { name: view }).click();
        await page.locator('.deck-card').first().waitFor();
        await page.waitForTimeout(300);
        const where = `${size} ${view}`;
        await screenshot(
          page,
          `layout-head-880-${size.replace('%', '')}-${view.replace(/\W/g, '')}`,
        );
        const found = await page.evaluate((wrapAllowed) => {
          const out: string[] = [];
          const head = document.querySelector('.vocab .screen__head')!;
          const column = head.getBoundingClientRect();
          const title = head.querySelector('.screen__title')!.getBoundingClientRect();
          for (const button of Array.from(head.querySelectorAll('button'))) {
            const box = button.getBoundingClientRect();
            if (box.right > column.right + 1 || box.left < column.left - 1)
              out.push(
                `"${button.textContent}" at ${Math.round(box.left)}-${Math.round(box.right)} past the column's ${Math.round(column.left)}-${Math.round(column.right)}`,
              );
            // Beside the heading where both fit, as they do at the default size.
            if (!wrapAllowed && box.top > title.bottom)
              out.push(`"${button.textContent}" below the heading`);
          }
          return out;
        }, size !== '100%');
        faults.push(...found.map((f) => `${where}: ${f}`));
        faults.push(...(await edgeFaults(page)).map((f) => `${where}: ${f}`));
      }
    }
    expect(faults).toEqual([]);
  });

  it('keeps the word cards, the study card and the Blast answers whole at larger text', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    // A headword as long as a word may be, with nowhere to break, and the longest meaning.
    const UNBROKEN = (LONG + LONG).slice(0, 80);
    const cards = [
      { word: 'kitten', translation: 'mushukcha' },
      { word: UNBROKEN, translation: STORY_UZ.repeat(40).slice(0, 4000).trim() },
    ];
    const everyday = [
      ['a piece of cake', 'juda oson ish'],
      ['to break the ice', 'tanishuvni boshlash'],
      ['to hit the sack', 'uxlashga yotish'],
      ['to spill the beans', 'sirni oshkor qilish'],
      ['to cost an arm and a leg', 'juda qimmat turish'],
    ].map(([word, translation]) => ({ word, translation }));
    // Meanings that take several lines in an answer, and definitions of two lines on a card.
    const idioms = [
      [
        'to take something with a pinch of salt',
        'biror narsaga to‘liq ishonmaslik, shubha bilan qarash; eshitgan gapning hammasini haqiqat deb qabul qilmaslik',
      ],
      [
        'to beat around the bush',
        'asosiy gapni aytmasdan aylanib o‘tish, to‘g‘ridan-to‘g‘ri gapirmaslik, mavzudan chetga chiqib vaqt o‘tkazish',
      ],
      [
        'once in a blue moon',
        'juda kamdan-kam hollarda, deyarli hech qachon; yilda bir marta ham bo‘lmaydigan voqea haqida aytiladi',
      ],
      [
        'to bite off more than you can chew',
        'kuchi yetmaydigan ishni zimmasiga olish, o‘z imkoniyatidan ortiq vazifani bajarishga va’da berish',
      ],
      [
        'under the weather',
        'o‘zini biroz yomon his qilish, salgina betob bo‘lish, kayfiyati va sog‘lig‘i yaxshi bo‘lmaslik',
      ],
    ].map(([word, translation]) => ({
      word,
      translation,
      partOfSpeech: 'idiom',
      definition: `Said of ${word}: a saying that means more than its words, heard in everyday talk and in stories alike.`,
    }));
    // The idioms are saved last, so that their cards come first.
    for (const [name, words] of [
      ['Cards', cards],
      ['Everyday', everyday],
      ['Idioms', idioms],
    ] as const) {
      const deck = await ok(page, 'groups_create', { name });
      for (const input of words)
        await ok(page, 'vocabulary_save', { input: { ...input, groupIds: [deck.id] } });
    }

    const faults: string[] = [];
    const game = (name: string) =>
      page
        .locator('.study-game')
        .filter({ has: page.locator('.study-game__name', { hasText: new RegExp(`^${name}$`) }) })
        .click();
    // Long meanings at the default size, short ones at the largest in the smallest window.
    const sizes = [
      ['100%', 880, 560, 'Idioms'],
      ['150%', 880, 560, 'Everyday'],
      ['125%', 1280, 800, 'Idioms'],
      ['150%', 1920, 1080, 'Idioms'],
    ] as const;
    for (const [size, width, height, deck] of sizes) {
      const at = `${width}x${height} ${size}`;
      const shot = (what: string) => `layout-${what}-${width}-${size.replace('%', '')}`;
      await page.setViewportSize({ width, height });
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await page.evaluate((s) => (document.documentElement.style.fontSize = s), size);

      await navigate(page, 'vocabulary');
      await page.locator('.word-card').first().waitFor();
      await page.waitForTimeout(300);
      await screenshot(page, shot('word-cards'));
      faults.push(...(await cutWordCards(page)).map((f) => `${at} words: ${f}`));

      // Each card of the deck on both faces.
      await reviewDeck(page, 'Cards');
      const card = page.locator('.set-preview .flip-card');
      await card.waitFor();
      for (const which of ['first', 'second']) {
        for (const face of ['front', 'back']) {
          await page.waitForTimeout(600);
          faults.push(...(await flipCardFaults(page)).map((f) => `${at} ${face}: ${f}`));
          await screenshot(page, shot(`study-card-${which}-${face}`));
          await card.click();
        }
        await page.keyboard.press('ArrowRight');
      }

      // The answers in sight while the first term falls.
      await reviewDeck(page, deck);
      await game('Blast');
      await page.getByRole('button', { name: 'Start' }).click();
      await page.waitForTimeout(500);
      await screenshot(page, shot('blast'));
      faults.push(...(await blastFaults(page)).map((f) => `${at} blast: ${f}`));
      // Where the window has the room the sky keeps its full height.
      if (height >= 1000) {
        const rem = await page
          .locator('.blast-sky')
          .evaluate(
            (sky) =>
              sky.getBoundingClientRect().height /
              parseFloat(getComputedStyle(document.documentElement).fontSize),
          );
        if (Math.abs(rem - 20) > 0.05) faults.push(`${at} blast: the sky is ${rem} rem high`);
      }
      await page.keyboard.press('Escape');
    }
    expect(faults).toEqual([]);
  }, 300_000);

  it('keeps long Uzbek words inside their boxes on the dashboard, vocabulary, study and settings screens', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    // Meanings, an example and names made of the long words Uzbek builds.
    const ids: string[] = [];
    for (let i = 1; i <= 6; i++) {
      // The first a long English word beside its part of speech, which must stay whole.
      const input = {
        word: i === 1 ? 'incomprehensibilities' : `harbour${i}`,
        partOfSpeech: 'noun',
        translation: `mustahkamlanmaganliklaringizdan${i} bandargoh`,
        example: 'Qayiqlarimizniikkinchimarotabatekshiribchiqqanimizdan keyin qaytdik.',
        isFavorite: i % 2 === 0,
      };
      ids.push((await ok(page, 'vocabulary_save', { input })).id as string);
    }
    const folder = await ok(page, 'folders_create', { name: 'Takrorlanmaganlaringizdanjildi' });
    const deck = await ok(page, 'groups_create', { name: 'Mustahkamlanmaganliklaringiz' });
    await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: ids });
    await ok(page, 'groups_set_folder', { id: deck.id, folderId: folder.id });
    // One word in three decks, whose names fill its card's foot beside its status.
    for (const name of ['Qaytarilmaganlar', 'Unutilganlaringiz']) {
      const more = await ok(page, 'groups_create', { name });
      await ok(page, 'groups_add_words', { groupId: more.id, wordIds: [ids[5]] });
    }
    await ok(page, 'settings_update', { patch: { uiLanguage: 'uz' } });

    const faults: string[] = [];
    const look = async (where: string) => {
      // Settled layout: the screen's module, its fonts and its first answers are in.
      await page.waitForTimeout(300);
      for (const fault of await textOutOfBoxes(page)) faults.push(`${where}: ${fault}`);
    };
    const nav = (label: string) =>
      page.locator('.sidebar').getByRole('button', { name: label }).first().click();
    const game = (name: string) =>
      page
        .locator('.study-game')
        .filter({ has: page.locator('.study-game__name', { hasText: new RegExp(`^${name}$`) }) })
        .click();

    for (const [width, height] of [
      [880, 560],
      [1280, 840],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await page.locator('.dash').waitFor();
      await look(`${width} dashboard`);

      await nav(uz['vocab.nav.words']);
      await page.locator('.word-card').first().waitFor();
      await look(`${width} words`);
      for (const cut of await cutWithoutTitle(page, '.word-card__pos'))
        faults.push(`${width} words: ${cut}`);
      // Beside an open word panel the bar of presets has the least room.
      await page.locator('.word-card__body').first().click();
      await page.locator('.word-panel').waitFor();
      await look(`${width} words beside a word`);
      await page.locator('.word-panel').getByRole('button', { name: uz['common.close'] }).click();
      await nav(uz['nav.favorites']);
      await look(`${width} favourites`);
      await nav(uz['vocab.nav.decks']);
      await page.getByText('Mustahkamlanmaganliklaringiz').first().waitFor();
      await look(`${width} decks`);
      await page.getByRole('radio', { name: uz['vocab.folders.tab'] }).check({ force: true });
      await look(`${width} folders`);
      await page.getByRole('radio', { name: uz['vocab.decks.tab.allSets'] }).check({ force: true });

      await nav(uz['nav.review']);
      await page.locator('.study-screen .flip-card').waitFor();
      await look(`${width} study`);
      await page.locator('.study-screen .flip-card').click();
      await look(`${width} study, card turned`);
      if (width === 1280) await screenshot(page, 'layout-uz-study-1280');
      for (const name of ['flashcards', 'learn', 'match', 'blast'] as const) {
        await game(uz[`study.mode.${name}`]);
        if (name === 'blast') await page.getByRole('button', { name: uz['blast.start'] }).click();
        await look(`${width} ${name}`);
        await page.keyboard.press('Escape');
      }
      await game(uz['study.mode.test']);
      for (let q = 1; q <= 6; q++) {
        await look(`${width} test question ${q}`);
        await page.getByRole('button', { name: uz['test.skip'] }).click();
      }
      await page.getByText(uz['test.result']).waitFor();
      await look(`${width} test result`);
      await page.keyboard.press('Escape');

      await page.locator('.sidebar__foot').getByRole('button').click();
      const tabs = page.getByRole('tab');
      await tabs.first().waitFor();
      for (let i = 0; i < (await tabs.count()); i++) {
        await tabs.nth(i).click();
        await look(`${width} settings, ${await tabs.nth(i).textContent()}`);
      }
    }
    expect(faults).toEqual([]);
  }, 300_000);

  it('keeps the reading, writing, search and dictionary screens whole at the window edges', async () => {
    world = await startWorld();
    const { page, services, maker } = world;
    folder = mkdtempSync(join(tmpdir(), 'kepra-layout-'));
    // Every word the dictionary is asked has many senses with long examples and long Uzbek
    // glosses from the community.
    services.on('freeDictionary', ({ word }) => ({ status: 200, body: longEntry(word) }));
    maker.on('enrich', ({ body }) => {
      const { word } = body as { word: string };
      const senses = GLOSSES.map((uzbek, i) => ({
        uzbek,
        part_of_speech: i % 2 ? 'verb' : 'noun',
        contributors: 3,
      }));
      return { status: 200, body: { entries: { [word]: senses, [word.toLowerCase()]: senses } } };
    });
    await signIn(page);
    for (let i = 1; i <= 3; i++) {
      await ok(page, 'notes_create', {
        input: {
          title: `${LONG} bandargoh haqida ${i}`,
          contentHtml: `<p>${STORY_UZ}</p>`,
          contentText: STORY_UZ,
        },
      });
      await ok(page, 'vocabulary_save', {
        input: {
          word: `${LONG}${i}`,
          translation: `${GLOSSES[0]} ${i}`,
          tags: [LONG.slice(0, 30)],
        },
      });
    }
    const pdf = join(folder, `${LONG} bandargoh hikoyasi.pdf`);
    writeFileSync(pdf, makePdf([[...STORY_PDF, LONG]]));

    const faults: string[] = [];
    const look = async (where: string, shot?: string) => {
      faults.push(...(await settledFaults(page, where, shot)));
    };
    const button = (label: string) => page.getByRole('button', { name: label, exact: true });
    const longWord = page.locator(`.rw[data-w="${LONG.toLowerCase()}"]`).first();

    for (const theme of ['light', 'dark'] as const) {
      await ok(page, 'settings_update', { patch: { theme, uiLanguage: 'uz' } });
      for (const [width, height] of [
        [880, 560],
        [1600, 1000],
      ] as const) {
        const at = `${width}x${height} ${theme}`;
        const shot = (what: string) => `layout-${what}-${width}-uz-${theme}`;
        await page.setViewportSize({ width, height });
        await page.reload();
        await page.locator('.app[data-ready="true"]').waitFor();

        // A PDF with a long name and a long word, the word's popup, a highlight's toolbar.
        await page.locator('.sidebar').getByRole('button', { name: uz['nav.reading'] }).click();
        page.once('dialog', (dialog) => void dialog.accept(pdf));
        await button(uz['reading.openFile']).click();
        await page.locator('.textLayer[data-ready="true"]').waitFor();
        await look(`${at} pdf`, shot('reading-pdf'));
        await longWord.click();
        const popup = page.locator('.word-popup');
        await popup.locator('.word-popup__senses').waitFor();
        await look(`${at} pdf word popup`, shot('reading-popup'));
        if (!(await longWord.getAttribute('data-unknown'))) {
          await popup.getByRole('button', { name: uz['reading.markUnknown'] }).click();
        }
        await popup.getByRole('button', { name: uz['common.close'] }).click();
        // The word just under the header, where the toolbar has no room above it.
        await longWord.evaluate((el) => {
          const head = document.querySelector('.reading__head')!.getBoundingClientRect().bottom;
          el.closest('.reading-pdf')!.scrollTop += el.getBoundingClientRect().top - head - 8;
        });
        await longWord.dblclick();
        await page.locator('.hl-toolbar').waitFor();
        await look(`${at} pdf highlight toolbar`, shot('reading-toolbar'));
        await page.locator('.hl-toolbar__swatch').first().click();

        // The library's list of documents with their marks.
        await button(uz['reading.library']).click();
        await page.locator('.reading-recent').first().waitFor();
        await look(`${at} library`, shot('reading-library'));

        // Pasted text under a long title, and its paste dialog.
        await button(uz['reading.pasteText']).click();
        await page.getByPlaceholder(uz['reading.pasteTitlePlaceholder']).fill(`${LONG} ${LONG}`);
        await page.getByPlaceholder(uz['reading.pastePlaceholder']).fill(STORY_UZ.repeat(8));
        await look(`${at} paste dialog`, shot('reading-paste'));
        await page
          .getByRole('dialog')
          .getByRole('button', { name: uz['reading.pasteRead'] })
          .click();
        await longWord.waitFor();
        await look(`${at} text`, shot('reading-text'));
        await longWord.click();
        await popup.locator('.word-popup__senses').waitFor();
        await look(`${at} text word popup`);
        await popup.getByRole('button', { name: uz['common.close'] }).click();

        await navigate(page, 'writing');
        await page.locator('.writing textarea').first().fill(STORY_UZ.repeat(6));
        await look(`${at} writing`, shot('writing'));

        // The palette's search with long results.
        await page.keyboard.press('Control+k');
        await page.locator('.palette__input').fill(LONG.slice(0, 20));
        await page.locator('.palette [role="group"]').first().waitFor();
        await look(`${at} palette`, shot('palette'));

        // The dictionary panel with a long entry.
        await page.locator('.palette__input').fill('harbour');
        await page.locator('#cmd-lookup').click();
        await page.locator('.dictionary-panel .sense-card').first().waitFor();
        await page.waitForTimeout(500);
        // The writing screen beside the panel, from its top.
        await page.locator('.writing').evaluate((el) => el.scrollTo(0, 0));
        await look(`${at} dictionary`, shot('dictionary'));
        await page.keyboard.press('Escape');
      }
    }
    expect(faults).toEqual([]);
  }, 300_000);

  it('keeps the words, their statuses and the names of decks and folders in reach in a small window', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    for (let i = 1; i <= 12; i++) {
      await ok(page, 'vocabulary_save', { input: { word: `word${i}`, translation: `so‘z ${i}` } });
    }
    // A word in a hundred decks, saved last so that its card comes first.
    const decked = await ok(page, 'vocabulary_save', {
      input: { word: 'decked', translation: 'to‘plamda' },
    });
    for (let i = 1; i <= 100; i++) {
      const deck = await ok(page, 'groups_create', { name: `Deck ${i}` });
      await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: [decked.id] });
    }
    const sizes = [
      ['uz', 880, 560],
      ['en', 1600, 1000],
    ] as const;
    const faults: string[] = [];
    const look = async (where: string, shot: string) => {
      faults.push(...(await settledFaults(page, where, shot)));
    };

    // The word panel open and a word ticked: the selection bar fills the header.
    for (const [language, width, height] of sizes) {
      await ok(page, 'settings_update', { patch: { uiLanguage: language } });
      await page.setViewportSize({ width, height });
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await navigate(page, 'vocabulary');
      const card = page.locator('.word-card[aria-label="decked"]');
      await card.locator('.word-card__body').click();
      await page.locator('.word-panel').waitFor();
      await card.locator('.word-card__check').check({ force: true });
      await page.locator('.bulk-bar').waitFor();
      const where = `${width}x${height} ${language}`;
      await look(`${where} words`, `layout-words-selected-${width}-${language}`);
      faults.push(...(await wordListFaults(page, 'decked')).map((f) => `${where}: ${f}`));
      if (width >= 1280) {
        // Where the window has the room, the screen above the words stays put.
        const still = await page
          .locator('.vocab')
          .evaluate((el) => el.scrollHeight <= el.clientHeight + 1);
        if (!still) faults.push(`${where}: the vocabulary screen scrolls`);
      }
    }

    // A folder and its decks with the longest names, beside the word panel.
    const NAME = 'Mustahkamlanmaganliklaringizdanmisizbandargohdagiqayiqlarnik';
    const folder = await ok(page, 'folders_create', { name: NAME });
    for (let i = 1; i <= 3; i++) {
      const deck = await ok(page, 'groups_create', { name: `${i} ${NAME}`.slice(0, 60) });
      await ok(page, 'groups_set_folder', { id: deck.id, folderId: folder.id });
    }
    for (const [language, width, height] of sizes) {
      const labels = language === 'uz' ? uz : null;
      await ok(page, 'settings_update', { patch: { uiLanguage: language } });
      await page.setViewportSize({ width, height });
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      const where = `${width}x${height} ${language}`;
      const sidebar = await cutWithoutTitle(page, '.sidebar .navbtn__label');
      faults.push(...sidebar.map((f) => `${where} sidebar: ${f}`));
      await navigate(page, 'vocabulary');
      await page.locator('.word-card__body').first().click();
      await page.locator('.word-panel').waitFor();
      await page
        .locator('.sidebar')
        .getByRole('button', { name: labels?.['vocab.nav.decks'] ?? 'Study decks' })
        .click();
      await page.locator('.deck-card').first().waitFor();
      const decks = await cutWithoutTitle(page, '.deck-card__name');
      faults.push(...decks.map((f) => `${where} decks: ${f}`));
      await page
        .getByRole('radio', { name: labels?.['vocab.folders.tab'] ?? 'Folders' })
        .check({ force: true });
      await page
        .getByRole('button', { name: labels?.['vocab.folders.open'] ?? 'Open folder' })
        .click();
      await page.locator('.folder-view__row').first().waitFor();
      await look(`${where} folder`, `layout-folder-${width}-${language}`);
      const names = '.folder-view__title h2, .folder-view__name';
      faults.push(...(await cutWithoutTitle(page, names)).map((f) => `${where} folder: ${f}`));
      // A name has at least half its row, not a letter or two before its ellipsis.
      const narrow = await page.evaluate((names) => {
        const out: string[] = [];
        for (const el of Array.from(document.querySelectorAll<HTMLElement>(names))) {
          const row = el.closest('.folder-view__row, .folder-view__head')!;
          if (el.clientWidth < row.clientWidth / 2)
            out.push(`${el.textContent} has ${el.clientWidth} px`);
        }
        return out;
      }, names);
      faults.push(...narrow.map((f) => `${where} folder: ${f}`));
    }
    expect(faults).toEqual([]);
  }, 300_000);

  it('keeps the coach, its past sessions and a partner call whole at the window edges', async () => {
    // Two learners with long names: this test's world and a second back end and browser that
    // meet it through the same fake partner server.
    const mic = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
    const [me, peer] = ['layout-me@example.com', 'layout-peer@example.com'];
    defaultAccounts[me] = { id: 'user-layout-me', displayName: `${LONG} Rustamova` };
    defaultAccounts[peer] = { id: 'user-layout-peer', displayName: `Bekmurod ${LONG}` };
    world = await startWorld({ args: mic });
    const { page } = world;
    const other = await startBackend(world.maker.url);
    const otherBrowser = await launchBrowser({ args: mic });
    try {
      await signIn(page, me);
      await ok(page, 'settings_update', {
        patch: { uiLanguage: 'uz', theme: 'system', geminiApiKey: 'AIza-layout-key-0123' },
      });
      for (let i = 1; i <= 14; i++) {
        const { id } = await ok(page, 'speaking_start_session', {
          mode: 'free_talk',
          scenarioId: null,
        });
        await ok(page, 'speaking_log_turn', {
          sessionId: id,
          role: 'user',
          content: STORY_UZ,
          audioBase64: null,
          mimeType: null,
        });
        if (i % 2) {
          await ok(page, 'speaking_rename_session', {
            sessionId: id,
            title: `${LONG} ${i}`,
          });
        }
      }

      const faults: string[] = [];
      // The theme follows the system's, so it changes without a reload that would end the call.
      const each = async (what: string) => {
        for (const colorScheme of ['light', 'dark'] as const) {
          await page.emulateMedia({ colorScheme });
          for (const [width, height] of [
            [880, 560],
            [1600, 1000],
          ] as const) {
            await page.setViewportSize({ width, height });
            faults.push(
              ...(await settledFaults(
                page,
                `${width}x${height} ${colorScheme} ${what}`,
                `layout-${what}-${width}-uz-${colorScheme}`,
              )),
            );
          }
        }
      };

      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await navigate(page, 'speaking');
      await page.locator('.ai-voice-partner').waitFor();
      await each('coach');
      await page.getByRole('button', { name: uz['speaking.history'] }).click();
      const history = page.getByRole('dialog', { name: uz['speaking.history'] });
      await expect.poll(() => history.locator('.history__row').count()).toBe(14);
      await history
        .locator('.history__row')
        .first()
        .getByRole('button', { name: uz['speaking.rename'] })
        .click();
      await each('coach-history');
      await history.getByRole('button', { name: uz['common.close'] }).last().click();
      await history.waitFor({ state: 'detached' });

      // A partner call with its chat open and long lines in it.
      const otherPage = otherBrowser.page;
      await otherPage.goto(other.url);
      await signIn(otherPage, peer);
      for (const p of [page, otherPage]) {
        // The peer's screens are in English.
        const entry = new RegExp(`${uz['nav.speakingPartner']}|Find Partner`);
        await p.locator('.subnavbtn', { hasText: entry }).click();
        await p.locator('.partner-setup').waitFor();
        await p.locator('.partner-topic').first().click();
        await p.locator('.partner-level').first().click();
        await p.locator('.partner-setup .btn--primary').last().click();
        await p.locator('.partner-lobby').waitFor();
      }
      const row = page.locator('.partner-lobby__peer').first();
      await row.waitFor();
      await each('partner-lobby');
      await row.locator('.btn--primary').click();
      await otherPage.locator('.partner-incoming .btn--primary').first().click();
      await page.locator('.call-screen').waitFor();
      const chat = page.locator('.call-chat');
      const toggle = chat.locator('button[aria-expanded]').first();
      if ((await toggle.getAttribute('aria-expanded')) === 'false') await toggle.click();
      for (const line of [STORY_UZ, LONG + LONG, 'Salom!']) {
        await page.getByRole('textbox', { name: uz['partner.chatPlaceholder'] }).fill(line);
        await page.getByRole('button', { name: uz['partner.chatSend'] }).click();
      }
      await page.locator('.call-chat__msg.is-me', { hasText: 'Salom!' }).waitFor();
      await each('partner-call');
      expect(faults).toEqual([]);
    } finally {
      await otherBrowser.close().catch(() => {});
      await other.stop();
      rmSync(other.home, { recursive: true, force: true });
      delete defaultAccounts[me];
      delete defaultAccounts[peer];
    }
  }, 300_000);
});
