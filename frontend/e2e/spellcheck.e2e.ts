import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { invokeFromPage, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

const PAUSE_MS = 400;

// Each test starts the program and a browser, and loads the word list once or twice.
vi.setConfig({ testTimeout: 120_000 });

const document = (page: Page) => page.getByRole('textbox', { name: 'Note content' });
const menu = (page: Page) => page.getByRole('dialog', { name: 'Spelling suggestions' });
/** The words drawn as misspelt, in document order. */
const marks = (page: Page) => page.locator('.tiptap .spell-error').allTextContents();
const spellWarnings = () => (world?.console ?? []).filter((line) => line.includes('[spellcheck]'));

/** Signs in with a note holding `html`, open in the editor with the cursor at its end. */
async function noteWith(page: Page, html: string): Promise<void> {
  await signIn(page);
  const { status, body } = await invokeFromPage(page, 'notes_create', {
    input: { title: 'Spelling', contentHtml: html },
  });
  expect(status, JSON.stringify(body)).toBe(200);
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__open', { hasText: 'Spelling' }).click();
  await expect.poll(() => page.locator('.editor__title').inputValue()).toBe('Spelling');
}

async function workspace(html: string): Promise<Page> {
  world = await startWorld();
  await noteWith(world.page, html);
  return world.page;
}

/** Puts the cursor at the end of the document. */
async function toEnd(page: Page): Promise<void> {
  await document(page).click();
  await page.keyboard.press('Control+End');
}

/** The middle of the first drawn mark on `word`. */
async function markCentre(page: Page, word: string): Promise<{ x: number; y: number }> {
  const box = await page.locator('.tiptap .spell-error', { hasText: word }).first().boundingBox();
  if (!box) throw new Error(`"${word}" is not marked`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('marking', () => {
  it('marks a misspelling after the pause, and not while the cursor touches it', async () => {
    const page = await workspace('<p>We saw teh cat.</p>');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh']);

    await toEnd(page);
    await page.keyboard.type(' Then wrng');
    const typed = Date.now();
    await page.keyboard.press('Space');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh', 'wrng']);
    expect(Date.now() - typed).toBeGreaterThanOrEqual(PAUSE_MS);

    await page.keyboard.type('recieve');
    await page.waitForTimeout(PAUSE_MS * 4);
    expect(await marks(page)).toEqual(['teh', 'wrng']);
    // Leaving the word shows the mark the check already made; nothing is checked again.
    await page.keyboard.press('Home');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh', 'wrng', 'recieve']);
    await screenshot(page, 'spellcheck-marks');
    expect(spellWarnings()).toEqual([]);
  });

  it('never marks a word typed between backquotes, which the editor turns into code', async () => {
    const page = await workspace('<p>Start.</p>');
    await toEnd(page);
    await page.keyboard.type(' Run `wrng` then teh end.');
    await expect.poll(() => marks(page), { timeout: 10_000 }).toEqual(['teh']);
    expect(await page.locator('.tiptap code').textContent()).toBe('wrng');
  });
});

describe('the spelling menu', () => {
  it('F7 goes from misspelling to misspelling and a suggestion replaces the word', async () => {
    const page = await workspace('<p>We saw teh cat. It was wrng.</p>');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh', 'wrng']);
    await toEnd(page);

    await page.keyboard.press('F7');
    await menu(page).waitFor();
    expect(await menu(page).textContent()).toContain('Spelling suggestions \u00b7 teh');
    await expect
      .poll(() => page.evaluate(() => window.document.activeElement?.textContent))
      .toBe('the');
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe('teh');
    await screenshot(page, 'spellcheck-menu');

    await page.keyboard.press('Escape');
    await menu(page).waitFor({ state: 'detached' });
    await page.keyboard.press('F7');
    await menu(page).waitFor();
    expect(await menu(page).textContent()).toContain('\u00b7 wrng');
    await menu(page).getByRole('button', { name: 'wrong', exact: true }).click();
    await menu(page).waitFor({ state: 'detached' });
    await expect.poll(() => document(page).textContent()).toBe('We saw teh cat. It was wrong.');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh']);
  });

  it('opens on a marked word by click or right click, and F7 without misspellings shows the hint', async () => {
    const page = await workspace('<p>We saw teh cat and recieve it.</p>');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['teh', 'recieve']);

    // The first press in the document: it also puts the caret into the word, which is then no
    // longer drawn as marked, and the menu outlives that.
    const recieve = await markCentre(page, 'recieve');
    await page.mouse.click(recieve.x, recieve.y);
    await menu(page).waitFor();
    expect(await menu(page).textContent()).toContain('\u00b7 recieve');
    await expect.poll(() => marks(page), { timeout: 5000 }).toEqual(['teh']);
    await menu(page).getByRole('button', { name: 'receive', exact: true }).click();
    await expect.poll(() => document(page).textContent()).toBe('We saw teh cat and receive it.');

    const teh = await markCentre(page, 'teh');
    await page.mouse.click(teh.x, teh.y, { button: 'right' });
    await menu(page).waitFor();
    await page.waitForTimeout(200);
    expect(await menu(page).isVisible()).toBe(true);
    await menu(page).getByRole('button', { name: 'the', exact: true }).click();
    await expect.poll(() => document(page).textContent()).toBe('We saw the cat and receive it.');
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual([]);

    await page.keyboard.press('F7');
    const hint = page.getByRole('status').filter({ hasText: 'No spelling errors found so far' });
    await hint.waitFor();
    await page.keyboard.type('x');
    await hint.waitFor({ state: 'detached' });
  });

  it('"Ignore all" clears the word everywhere until the program starts again', async () => {
    const page = await workspace('<p>A zorblat here and a Zorblat there, then a wrng one.</p>');
    await expect
      .poll(() => marks(page), { timeout: 20_000 })
      .toEqual(['zorblat', 'Zorblat', 'wrng']);
    const word = await markCentre(page, 'zorblat');
    await page.mouse.click(word.x, word.y, { button: 'right' });
    await menu(page).getByRole('button', { name: 'Ignore all' }).click();
    await expect.poll(() => marks(page), { timeout: 20_000 }).toEqual(['wrng']);

    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.locator('.notelist__open', { hasText: 'Spelling' }).click();
    await expect
      .poll(() => marks(page), { timeout: 20_000 })
      .toEqual(['zorblat', 'Zorblat', 'wrng']);
  });
});

describe('without the word list', () => {
  it.each([
    [
      'a server that answers 404',
      (route: Route) => route.fulfill({ status: 404, body: 'not found' }),
      'dictionary files could not be read',
    ],
    [
      'the program answering with its entry page, as for any unknown path',
      (route: Route) =>
        route.continue({ url: new URL('/dict/gone.words', route.request().url()).href }),
      'Dictionary could not be parsed.',
    ],
  ])('the editor works with %s, and the console has one warning', async (_name, answer, reason) => {
    world = await startWorld({ open: false });
    const { page } = world;
    await page.route('**/dict/en.words', answer);
    await page.goto(world.backend.url);
    await noteWith(page, '<p>We saw teh cat.</p>');

    await toEnd(page);
    await page.keyboard.type(' Then recieve it.');
    await page.locator('.savestate[data-status="saved"]').waitFor();
    await page.waitForTimeout(PAUSE_MS * 4);
    expect(await marks(page)).toEqual([]);
    expect(await document(page).textContent()).toBe('We saw teh cat. Then recieve it.');
    await page.keyboard.press('F7');
    await page.getByRole('status').filter({ hasText: 'No spelling errors found so far' }).waitFor();
    expect(spellWarnings()).toEqual([`warning: [spellcheck] unavailable: ${reason}`]);
  });
});
