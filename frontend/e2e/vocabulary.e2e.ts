import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { ok, secondTab, signIn } from './flows';
import { textOutOfBoxes } from './boxes';
import { en } from '../src/i18n/en.ts';
import { uz } from '../src/i18n/uz.ts';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

async function saveWord(page: Page, input: Record<string, unknown>): Promise<string> {
  return (await ok(page, 'vocabulary_save', { input })).id as string;
}

async function workspace(options: Parameters<typeof startWorld>[0] = {}): Promise<Page> {
  world = await startWorld(options);
  await signIn(world.page);
  return world.page;
}

/** Opens the word grid from the sidebar, so the list is read again. */
async function openWords(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'All words' }).click();
  await page.locator('.vocab').waitFor();
}

const cards = (page: Page) => page.locator('.word-card');
const cardWords = (page: Page) => page.locator('.word-card__word').allTextContents();
const subtitle = (page: Page) => page.locator('.vocab .screen__sub').first();
const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });

describe('the vocabulary screen', () => {
  it('adds a word in the form, then finds words by search and by preset', async () => {
    const page = await workspace();
    await saveWord(page, { word: 'harbour', translation: 'bandargoh', status: 'learning' });
    await saveWord(page, { word: 'lantern', status: 'difficult', isFavorite: true });
    await ok(page, 'vocabulary_set_favorite', {
      id: await saveWord(page, { word: 'meadow', status: 'learned' }),
      value: true,
    });
    await openWords(page);
    await expect.poll(() => cardWords(page)).toEqual(['meadow', 'lantern', 'harbour']);

    await page.getByRole('button', { name: 'Add word' }).click();
    const form = page.getByRole('dialog', { name: 'Add word' });
    await form.getByLabel('Word', { exact: true }).fill('  serendipity  ');
    await form.getByLabel('Translation').fill('tasodifiy omad');
    await form.getByLabel('Status').selectOption('learning');
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    await expect
      .poll(() => cardWords(page))
      .toEqual(['serendipity', 'meadow', 'lantern', 'harbour']);
    await expect.poll(() => subtitle(page).textContent()).toBe('4 saved');
    expect(await cards(page).first().locator('.word-card__translation').textContent()).toBe(
      'tasodifiy omad',
    );

    const search = page.getByRole('searchbox', { name: 'Search words, meanings, notes' });
    await search.fill('BANDAR');
    await expect.poll(() => cardWords(page)).toEqual(['harbour']);
    await search.fill('nothing like it');
    await page.getByText('Nothing matches').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await expect.poll(() => cardWords(page)).toHaveLength(4);

    await page.getByRole('radio', { name: 'Learning' }).check({ force: true });
    await expect.poll(() => cardWords(page)).toEqual(['serendipity', 'harbour']);
    await page.getByRole('radio', { name: 'Favourites' }).check({ force: true });
    await expect.poll(() => cardWords(page)).toEqual(['meadow']);
    expect(await page.locator('.vocab .screen__title').textContent()).toBe('Favourites');

    await page.locator('.vocab').getByLabel('Sort', { exact: true }).selectOption('alphabetical');
    await page.getByRole('radio', { name: 'All' }).check({ force: true });
    await expect
      .poll(() => cardWords(page))
      .toEqual(['harbour', 'lantern', 'meadow', 'serendipity']);
  });

  it('adds a word by keyboard alone, and gives the focus back to Add word', async () => {
    const page = await workspace();
    await openWords(page);
    const add = page.getByRole('button', { name: 'Add word' }).first();
    await add.focus();
    await page.keyboard.press('Enter');
    const form = page.getByRole('dialog', { name: 'Add word' });
    const wordField = form.getByLabel('Word', { exact: true });
    await expect.poll(() => wordField.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('quietude');
    // Ctrl+N would open a new note over the form and lose what was typed: not while it is open.
    await page.keyboard.press('Control+n');
    expect(await wordField.inputValue()).toBe('quietude');
    await page.keyboard.press('Enter');
    await form.waitFor({ state: 'detached' });
    await expect.poll(() => cardWords(page)).toEqual(['quietude']);
    await expect.poll(() => add.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it('puts selected words into a new group and deletes a selection', async () => {
    const page = await workspace();
    for (const word of ['apple', 'birch', 'cedar', 'dune', 'ember']) {
      await saveWord(page, { word });
    }
    await openWords(page);
    await expect.poll(() => cardWords(page)).toHaveLength(5);

    for (const word of ['birch', 'cedar']) {
      await page.getByRole('checkbox', { name: `Select “${word}”` }).check();
    }
    const bar = page.getByRole('toolbar', { name: 'Selected word actions' });
    await bar.getByText('2 selected').waitFor();
    await bar.getByRole('button', { name: 'New group' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create group and add 2 words' });
    await dialog.getByLabel('Group name').fill('Trees');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await toast(page, '2 words added to “Trees”').waitFor();
    await bar.waitFor({ state: 'detached' });
    await expect
      .poll(() => page.locator('.word-card__group').allTextContents())
      .toEqual(['Trees', 'Trees']);

    await page.getByRole('checkbox', { name: 'Select all' }).check();
    await page.getByRole('checkbox', { name: 'Select “ember”' }).uncheck();
    await bar.getByText('4 selected').waitFor();
    await bar.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete 4 words?' });
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await toast(page, '4 words deleted').waitFor();
    await expect.poll(() => cardWords(page)).toEqual(['ember']);
    await expect.poll(() => subtitle(page).textContent()).toBe('1 saved');
    const left = (await ok(page, 'vocabulary_page', { filter: {} })) as { total: number };
    expect(left.total).toBe(1);
  });

  it('shows deck cards, creates a folder and files a deck in it', async () => {
    const page = await workspace();
    const ids = [];
    for (const word of ['run', 'walk', 'swim']) ids.push(await saveWord(page, { word }));
    const verbs = await ok(page, 'groups_create', { name: 'Verbs' });
    await ok(page, 'groups_add_words', { groupId: verbs.id, wordIds: ids });
    await ok(page, 'groups_create', { name: 'Empty deck' });

    await page.getByRole('button', { name: 'Study decks' }).click();
    const deck = page.getByRole('listitem', { name: 'Verbs' });
    await deck.waitFor();
    expect(await deck.locator('.deck-card__stats').textContent()).toContain('3 words');
    expect(await deck.getByRole('button', { name: 'Review due' }).count()).toBe(1);
    const empty = page.getByRole('listitem', { name: 'Empty deck' });
    expect(await empty.locator('.deck-card__stats').textContent()).toContain('0 words');
    expect(await empty.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');

    await page.getByRole('searchbox', { name: 'Find a deck' }).fill('verb');
    await expect
      .poll(() => page.locator('.deck-card__name').allTextContents())
      .toEqual(['Verbs', 'Ungrouped words']);
    await page.getByRole('searchbox', { name: 'Find a deck' }).fill('');

    await page.getByRole('radio', { name: 'Folders' }).check({ force: true });
    await page.getByText('No folders yet').waitFor();
    await page.locator('.screen__actions').getByRole('button', { name: 'New folder' }).click();
    const naming = page.getByRole('dialog', { name: 'New folder' });
    await naming.getByLabel('Folder name').fill('Level B2');
    await naming.getByLabel('Folder name').press('Enter');
    await naming.waitFor({ state: 'detached' });

    const card = page.getByRole('listitem', { name: 'Level B2' });
    await card.getByRole('button', { name: 'Open folder' }).click();
    await page.getByText('No sets in this folder yet').waitFor();
    await page.locator('.folder-view__head').getByRole('button', { name: 'Add set' }).click();
    const add = page.getByRole('dialog', { name: 'Add a set to “Level B2”' });
    await add.getByRole('combobox').selectOption({ label: 'Verbs' });
    await add.getByRole('button', { name: 'Add', exact: true }).click();
    await toast(page, '“Verbs” was added to “Level B2”').waitFor();
    await expect
      .poll(() => page.locator('.folder-view__name').allTextContents())
      .toEqual(['Verbs']);
    expect(await page.locator('.folder-view__meta').textContent()).toContain('3 terms');
    await expect
      .poll(() => page.locator('.folder-view__title .screen__sub').textContent())
      .toBe('1 set · 3 words');

    await page.getByRole('button', { name: 'Back to folders' }).click();
    await page.getByRole('radio', { name: 'All sets' }).check({ force: true });
    const chip = page
      .getByRole('listitem', { name: 'Verbs' })
      .locator('[title="Folder: Level B2"]');
    await chip.waitFor();
  });

  it("works a folder's menu by keyboard, and a deleted folder leaves the focus on the next", async () => {
    const page = await workspace({ width: 880, height: 560 });
    for (const name of ['Level A2', 'Level B1']) await ok(page, 'folders_create', { name });
    await page.getByRole('button', { name: 'Study decks' }).click();
    await page.getByRole('radio', { name: 'Folders' }).check({ force: true });
    const [first, second] = await page.locator('.deck-card__name').allTextContents();
    const more = (name: string) =>
      page.getByRole('listitem', { name }).getByRole('button', { name: 'Folder actions' });
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const card = el?.closest('[role="listitem"]')?.getAttribute('aria-label');
        return `${card ?? ''} ${el?.getAttribute('aria-label') ?? el?.textContent ?? 'the page'}`;
      });
    const menu = page.getByRole('menu');

    await more(first).focus();
    await page.keyboard.press('Enter');
    await expect.poll(focused).toBe(`${first} Rename folder`);
    await page.keyboard.press('ArrowDown');
    await expect.poll(focused).toBe(`${first} Delete folder`);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await focused()).toBe(`${first} Folder actions`);
    // Tab goes on past the button, leaving the menu closed behind it, not open over the cards.
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('Tab');
    await menu.waitFor({ state: 'detached' });
    expect(await focused()).toBe(`${first} Open folder`);

    await more(first).focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.deck-card__name').allTextContents()).toEqual([second]);
    await expect.poll(focused).toBe(`${second} Folder actions`);
  });

  it('keeps the words in sight beside a long list of tags in the smallest window', async () => {
    const page = await workspace();
    const tags: string[] = [];
    for (let i = 1; i <= 80; i++) {
      tags.push((await ok(page, 'tags_create', { name: `topic ${i}`, color: null })).id as string);
    }
    // Forty tags and two decks of the longest names: the deck names are cut, the tags' dots
    // give way, and the word's status stays in its card.
    const id = await saveWord(page, {
      word: 'harbour',
      translation: 'bandargoh',
      tags: Array.from({ length: 40 }, (_, i) => `topic ${i + 1}`),
    });
    for (const name of ['Takrorlanmaganlaringizdan', 'Mustahkamlanmaganliklaringiz']) {
      const deck = await ok(page, 'groups_create', { name: name.repeat(3).slice(0, 60) });
      await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: [id] });
    }
    await page.setViewportSize({ width: 880, height: 560 });
    await openWords(page);
    for (const chip of await page.locator('.word-card__group').all()) {
      expect((await chip.boundingBox())!.width).toBeGreaterThan(48);
    }

    // The word's card shows whole below the tags, which scroll in their own strip.
    const card = (await cards(page).first().boundingBox())!;
    expect(card.height).toBeGreaterThan(100);
    expect(card.y + card.height).toBeLessThan(560);
    expect(await textOutOfBoxes(page, '.vocab')).toEqual([]);
    const strip = page.getByRole('group', { name: 'Filter by tag' });
    const last = strip.getByRole('button', { name: 'topic 80' });
    await last.scrollIntoViewIfNeeded();
    await last.click();
    await page.getByText('Nothing matches').waitFor();
    expect((await strip.boundingBox())!.height).toBeLessThan(170);
    await screenshot(page, 'vocabulary-many-tags-880');
  });

  it('opens the word form from the palette with the typed word', async () => {
    const page = await workspace();
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Type a command or search…' }).fill('quill');
    await page.getByRole('option', { name: /Save “quill” to vocabulary/ }).click();
    const form = page.getByRole('dialog', { name: 'Add word' });
    expect(await form.getByLabel('Word', { exact: true }).inputValue()).toBe('quill');
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    const found = (await ok(page, 'vocabulary_find_by_word', { word: 'quill' })) as {
      word: string;
    };
    expect(found.word).toBe('quill');
  });

  it('starts a review of selected words', async () => {
    const page = await workspace();
    await saveWord(page, { word: 'glimmer', translation: 'miltillash' });
    await openWords(page);
    await page.getByRole('checkbox', { name: 'Select “glimmer”' }).check();
    await page.getByRole('button', { name: 'Review selected' }).click();
    await expect
      .poll(() => world!.ipc.filter((r) => r.command === 'review_session').map((r) => r.status))
      .toEqual([200]);
    await page.locator('.vocab').waitFor({ state: 'detached' });
  });
});

describe('changes made in another tab', () => {
  const groupNames = async (page: Page) =>
    ((await ok(page, 'groups_list')) as unknown as { name: string }[]).map((g) => g.name);

  it('creates no set in a folder that tab deleted, so the name stays free', async () => {
    const page = await workspace();
    const trips = await ok(page, 'folders_create', { name: 'Trips' });
    await page.getByRole('button', { name: 'Study decks' }).click();
    await page.getByRole('radio', { name: 'Folders' }).check({ force: true });
    await page
      .getByRole('listitem', { name: 'Trips' })
      .getByRole('button', { name: 'Open folder' })
      .click();
    await page.locator('.folder-view__head').getByRole('button', { name: 'Add set' }).click();
    const add = page.getByRole('dialog', { name: 'Add a set to “Trips”' });
    await add.getByLabel('Group name').fill('Airport');

    const other = await secondTab(world!);
    await ok(other, 'folders_delete', { id: trips.id });
    await add.getByRole('button', { name: 'Create group' }).click();
    await toast(page, 'That item no longer exists.').waitFor();
    await expect.poll(() => groupNames(other)).toEqual([]);

    await add.getByRole('button', { name: 'Create group' }).click();
    const moves = () => world!.ipc.filter((r) => r.command === 'groups_set_folder').length;
    await expect.poll(moves).toBe(2);
    await expect.poll(() => groupNames(other)).toEqual([]);
    expect(await toast(page, 'That name is already taken.').count()).toBe(0);
    expect(await add.count()).toBe(1);
  });

  it("keeps a word's marks right when its panel's buttons are pressed in quick succession", async () => {
    const page = await workspace();
    const id = await saveWord(page, { word: 'kettle', translation: 'choynak' });
    await openWords(page);
    await page.locator('.word-card__body', { hasText: 'kettle' }).click();
    const panel = page.locator('.word-panel');
    await panel.getByRole('button', { name: 'Mark as learned' }).waitFor();
    const updates = () =>
      world!.ipc.filter((r) => r.command === 'vocabulary_update' && r.endedAt !== null).length;
    const stored = async () => {
      const word = await ok(page, 'vocabulary_get', { id });
      const tags = (word.tags as Array<{ name: string }>).map((tag) => tag.name);
      return [word.status, word.isFavorite, tags];
    };

    // "Learned" pressed before the star's tag list was written.
    await page.evaluate(() => {
      const press = (label: string) =>
        document.querySelector<HTMLElement>(`.word-panel [aria-label="${label}"]`)!.click();
      press('Mark as important');
      setTimeout(() => press('Mark as learned'), 1);
    });
    await expect.poll(updates).toBe(2);
    expect(await stored()).toEqual(['learned', false, ['Important', 'Learned']]);

    // Two quick presses end where they began.
    await panel.getByRole('button', { name: 'Add to favourites' }).dblclick();
    await panel.getByRole('button', { name: 'Remove from important' }).dblclick();
    await expect.poll(updates).toBe(6);
    expect(await stored()).toEqual(['learned', false, ['Important', 'Learned']]);
    await panel.getByRole('button', { name: 'Not learned yet' }).dblclick();
    await expect.poll(updates).toBe(8);
    expect(await stored()).toEqual(['learned', false, ['Important', 'Learned']]);
  });

  it('saves only what the edit form changed, over what that tab changed meanwhile', async () => {
    const page = await workspace();
    const harbour = await ok(page, 'vocabulary_save', {
      input: { word: 'harbour', translation: 'bandargoh', tags: ['travel', 'old'] },
    });
    const sea = await ok(page, 'groups_create', { name: 'Sea' });
    const trips = await ok(page, 'groups_create', { name: 'Trips' });
    await ok(page, 'groups_add_words', { groupId: sea.id, wordIds: [harbour.id] });
    await openWords(page);
    await page.locator('.word-card__body', { hasText: 'harbour' }).click();
    await page.locator('.word-panel').getByRole('button', { name: 'Edit' }).click();
    const form = page.getByRole('dialog', { name: 'Edit' });
    await form.getByLabel('Translation').fill('port');
    await form.getByRole('textbox', { name: 'New tag' }).fill('dock');
    await form.getByRole('textbox', { name: 'New tag' }).press('Enter');

    // The other tab deletes the word's deck and a tag, renames the other tag, and changes
    // fields, the status and the decks the form does not touch.
    const other = await secondTab(world!);
    const tagId = async (name: string) =>
      ((await ok(other, 'tags_list')) as unknown as { id: string; name: string }[]).find(
        (tag) => tag.name === name,
      )!.id;
    await ok(other, 'groups_delete', { id: sea.id });
    await ok(other, 'tags_update', { id: await tagId('travel'), name: 'trips' });
    await ok(other, 'tags_delete', { id: await tagId('old') });
    await ok(other, 'vocabulary_update', {
      id: harbour.id,
      patch: { example: 'The harbour was calm.', status: 'difficult' },
    });
    await ok(other, 'groups_add_words', { groupId: trips.id, wordIds: [harbour.id] });
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });

    const stored = await ok(other, 'vocabulary_get', { id: harbour.id });
    const names = (list: unknown) => (list as { name: string }[]).map((t) => t.name).sort();
    expect([stored.translation, stored.example, stored.status]).toEqual([
      'port',
      'The harbour was calm.',
      'difficult',
    ]);
    expect(names(stored.tags)).toEqual(['Difficult', 'dock', 'trips']);
    expect(names(stored.groups)).toEqual(['Trips']);
    const tags = names(await ok(other, 'tags_list'));
    expect([tags.includes('travel'), tags.includes('old')]).toEqual([false, false]);
  });

  it('takes words that tab deleted as gone: marking one closes its panel, deleting one deletes it', async () => {
    const page = await workspace();
    const ids = [
      await saveWord(page, { word: 'harbour', translation: 'bandargoh' }),
      await saveWord(page, { word: 'lantern', translation: 'fonar' }),
    ];
    await saveWord(page, { word: 'meadow', translation: 'o‘tloq' });
    await openWords(page);
    await expect.poll(() => cardWords(page)).toEqual(['meadow', 'lantern', 'harbour']);
    const other = await secondTab(world!);
    for (const id of ids) await ok(other, 'vocabulary_delete', { id });
    const panel = page.locator('.word-panel');

    await page.locator('.word-card__body', { hasText: 'harbour' }).click();
    await panel.getByRole('button', { name: 'Mark as learned' }).click();
    await toast(page, 'That item no longer exists.').waitFor();
    await panel.waitFor({ state: 'detached' });
    await expect.poll(() => cardWords(page)).toEqual(['meadow', 'lantern']);

    await page.evaluate(() =>
      document.querySelectorAll<HTMLButtonElement>('.toast .icon-btn').forEach((b) => b.click()),
    );
    await page.locator('.word-card__body', { hasText: 'lantern' }).click();
    await panel.getByRole('button', { name: 'Delete' }).click();
    await page
      .getByRole('dialog', { name: 'Delete “lantern”?' })
      .getByRole('button', { name: 'Delete' })
      .click();
    await panel.waitFor({ state: 'detached' });
    await expect.poll(() => cardWords(page)).toEqual(['meadow']);
    expect(await page.locator('.toast').count()).toBe(0);
  });
});

describe('how the screen looks', () => {
  const variants: Array<['light' | 'dark', 'en' | 'uz']> = [
    ['light', 'en'],
    ['dark', 'en'],
    ['light', 'uz'],
    ['dark', 'uz'],
  ];

  it('in both themes and both languages', async () => {
    const page = await workspace();
    const rows: Array<[string, string, string, string]> = [
      ['harbour', 'bandargoh', 'learning', 'a place on the coast where ships stay safely'],
      ['lantern', 'fonar', 'difficult', 'a lamp with a case that protects its flame'],
      ['meadow', 'o‘tloq', 'learned', 'a field of grass and wild flowers'],
      [
        'serendipity',
        'tasodifiy omad',
        'new',
        'finding good things by chance, without looking for them at all, which is a long definition that has to be shortened on the card',
      ],
      ['whisper', 'shivirlash', 'learning', 'to speak very quietly'],
    ];
    for (const [word, translation, status, definition] of rows) {
      await saveWord(page, {
        word,
        translation,
        status,
        definition,
        partOfSpeech: 'noun',
        tags: word === 'lantern' ? ['Important', 'objects'] : ['nature'],
      });
    }
    const deck = await ok(page, 'groups_create', { name: 'Coast words' });
    const list = (await ok(page, 'vocabulary_page', { filter: {} })) as {
      items: Array<{ id: string }>;
    };
    await ok(page, 'groups_add_words', {
      groupId: deck.id,
      wordIds: list.items.slice(0, 2).map((w) => w.id),
    });
    const folder = await ok(page, 'folders_create', { name: 'Level B2' });
    await ok(page, 'groups_set_folder', { id: deck.id, folderId: folder.id });

    for (const [theme, language] of variants) {
      await ok(page, 'settings_update', { patch: { theme, uiLanguage: language } });
      // The first load after a language change draws in the language it started with until
      // something else renders again, so the screen is shown from a second load.
      for (let load = 0; load < 2; load++) {
        await page.reload();
        await page.locator('.app[data-ready="true"]').waitFor();
      }
      await page.evaluate(() =>
        document.querySelectorAll<HTMLButtonElement>('.toast .icon-btn').forEach((b) => b.click()),
      );
      const text = (key: keyof typeof en) => (language === 'uz' ? uz : en)[key];
      await page.getByRole('button', { name: text('vocab.nav.words') }).click();
      await cards(page).nth(4).waitFor();
      await page.locator('.word-card__check').nth(1).check();
      await page.waitForTimeout(300);
      // Beside the bar of a selection the heading stays one line, not broken inside its word.
      const heading = page.locator('.vocab .screen__title');
      const lineHeight = await heading.evaluate((el) =>
        parseFloat(getComputedStyle(el).lineHeight),
      );
      expect((await heading.boundingBox())!.height).toBeLessThan(lineHeight * 1.5);
      await screenshot(page, `vocabulary-words-${theme}-${language}`);

      await page.locator('.vocab .screen__actions .btn--primary').click();
      await page.getByRole('dialog').waitFor();
      await page.waitForTimeout(200);
      await screenshot(page, `vocabulary-form-${theme}-${language}`);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: text('vocab.nav.decks') }).click();
      await page.locator('.deck-card').first().waitFor();
      await page.waitForTimeout(200);
      await screenshot(page, `vocabulary-decks-${theme}-${language}`);

      await page.getByRole('radio', { name: text('vocab.folders.tab') }).check({ force: true });
      await page.getByRole('button', { name: text('vocab.folders.menu') }).click();
      await page.waitForTimeout(200);
      await screenshot(page, `vocabulary-folders-${theme}-${language}`);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: text('vocab.folders.open') }).click();
      await page.locator('.folder-view__row').waitFor();
      await page.waitForTimeout(200);
      await screenshot(page, `vocabulary-folder-${theme}-${language}`);
    }
  }, 240_000);
});
