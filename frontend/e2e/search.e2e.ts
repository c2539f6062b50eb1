import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { ok, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

async function note(page: Page, title: string, text: string): Promise<string> {
  const { id } = await ok(page, 'notes_create', {
    input: { title, contentHtml: `<p>${text}</p>`, contentText: text },
  });
  return id as string;
}

const group = (page: Page, name: string) => page.getByRole('group', { name, exact: true });

describe('global search in the palette', () => {
  it('lists matching notes, words and tags with the match marked, and opens a note', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    await note(page, 'Trip plans', 'We meet at the old market at nine.');
    await note(page, 'Market day', 'Buy bread');
    await ok(page, 'vocabulary_save', {
      input: { word: 'marketplace', translation: 'bozor', tags: ['market words'] },
    });
    await ok(page, 'vocabulary_save', { input: { word: 'bazaar', definition: 'a market' } });

    await page.keyboard.press('Control+k');
    const input = page.getByRole('combobox', { name: 'Type a command or search…' });
    await input.fill('  MARKET ');

    const notes = group(page, 'Notes');
    await notes.waitFor();
    const noteRows = notes.getByRole('option');
    // The title match first, then the match in the text, each with its excerpt marked.
    expect(await noteRows.locator('.palette__rowlabel').allTextContents()).toEqual([
      'Market day',
      'Trip plans',
    ]);
    expect(await noteRows.locator('mark').allTextContents()).toEqual(['Market', 'market']);
    expect(await noteRows.nth(1).locator('.palette__rowdetail').textContent()).toBe(
      'We meet at the old market at nine.',
    );

    const words = group(page, 'Vocabulary').getByRole('option');
    expect(await words.locator('.palette__rowlabel').allTextContents()).toEqual([
      'marketplace',
      'bazaar',
    ]);
    expect(await words.locator('mark').allTextContents()).toEqual(['market', 'market']);
    expect(
      await group(page, 'Tags').getByRole('option').locator('.palette__rowlabel').allTextContents(),
    ).toEqual(['market words']);
    expect(await page.getByText('Showing the first results only.').count()).toBe(0);
    await screenshot(page, 'search-palette');

    await noteRows.first().click();
    await page.locator('.palette').waitFor({ state: 'detached' });
    const title = page.getByRole('textbox', { name: 'Note title' });
    await expect.poll(() => title.inputValue().catch(() => '')).toBe('Market day');
  });

  it('says when more than six results matched, and takes a wildcard literally', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    for (let i = 1; i <= 7; i += 1) await note(page, `Topic ${i}`, 'plain');

    await page.keyboard.press('Control+k');
    const input = page.getByRole('combobox', { name: 'Type a command or search…' });
    await input.fill('topic');
    await group(page, 'Notes').waitFor();
    expect(await group(page, 'Notes').getByRole('option').count()).toBe(6);
    await page.getByText('Showing the first results only.').waitFor();

    // The wildcard is a literal character: nothing matches, and the old rows go.
    const answered = page.waitForResponse(
      (r) =>
        r.url().includes('/ipc/search_global') &&
        r.request().postData()?.includes('top%c') === true,
    );
    await input.fill('top%c');
    expect(await (await answered).json()).toEqual({
      query: 'top%c',
      notes: [],
      vocabulary: [],
      tags: [],
      truncated: false,
    });
    await expect.poll(() => group(page, 'Notes').count()).toBe(0);
    expect(await page.getByText('Showing the first results only.').count()).toBe(0);
  });
});
