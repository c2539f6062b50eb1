import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { definePillPlaced, invokeFromPage, ok, selectText, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

interface StoredNote {
  id: string;
  title: string;
  contentHtml: string;
  contentText: string;
  isListening: boolean;
}

async function workspace(options: Parameters<typeof startWorld>[0] = {}): Promise<Page> {
  world = await startWorld(options);
  await signIn(world.page);
  return world.page;
}

async function createNote(page: Page, input: Record<string, unknown>): Promise<StoredNote> {
  const { status, body } = await invokeFromPage(page, 'notes_create', { input });
  expect(status, JSON.stringify(body)).toBe(200);
  return body as StoredNote;
}

async function stored(page: Page, id: string): Promise<StoredNote> {
  const { status, body } = await invokeFromPage(page, 'notes_get', { id });
  expect(status, JSON.stringify(body)).toBe(200);
  return body as StoredNote;
}

/** The sidebar rows' titles, top to bottom. */
const rowTitles = (page: Page) => page.locator('.notelist__name').allTextContents();

const document = (page: Page) => page.getByRole('textbox', { name: 'Note content' });
const saved = (page: Page) => page.locator('.savestate[data-status="saved"]').waitFor();

/** Opens a note from the sidebar and waits for its editor. */
async function openFromList(page: Page, title: string): Promise<void> {
  await page.locator('.notelist__open', { hasText: title }).click();
  await page.locator('.editor__title').waitFor();
  await expect.poll(() => page.locator('.editor__title').inputValue()).toBe(title);
}

/** Reloads and waits until the list is in and the first note is open. */
async function reload(page: Page): Promise<void> {
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__row').first().waitFor();
}

describe('writing a note', () => {
  it('creates a note, saves what is typed and shows it again after a reload', async () => {
    const page = await workspace();
    await page.getByRole('button', { name: 'New note', exact: true }).first().click();
    await page.getByText('No note open').waitFor({ state: 'detached' });
    const title = page.getByRole('textbox', { name: 'Note title' });
    await title.fill('Trip to the sea');
    await title.press('Enter');
    await page.keyboard.type('The water was cold. We swam anyway.');
    await expect.poll(() => page.locator('.statusbar').textContent()).toContain('7 words');
    await saved(page);
    expect(await page.locator('.savestate').textContent()).toBe('Saved');
    expect(await page.locator('.statusbar').textContent()).toContain('7 written today');
    const row = page.locator('.notelist__row[data-active="true"]');
    expect(await row.locator('.notelist__name').textContent()).toBe('Trip to the sea');

    await reload(page);
    await openFromList(page, 'Trip to the sea');
    await expect
      .poll(() => document(page).textContent())
      .toBe('The water was cold. We swam anyway.');
    expect(await page.locator('.statusbar').textContent()).toContain('7 words');
  });

  it('asks to stay when the page is closed while typing waits behind a slow save, and saves it', async () => {
    const page = await workspace();
    await ok(page, 'settings_update', { patch: { autosaveIntervalMs: 500 } });
    const note = await createNote(page, { title: 'Diary', contentHtml: '<p>Start.</p>' });
    await reload(page);
    await openFromList(page, 'Diary');
    // A slow disk: the program has each save at once, its answer comes when released.
    let release = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/ipc/notes_save', async (route) => {
      const response = await route.fetch();
      await slow;
      await route.fulfill({ response }).catch(() => {});
    });
    await document(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' First part.');
    await page.locator('.savestate[data-status="saving"]').waitFor();
    await page.keyboard.type(' Second part.');
    const asked = new Promise<string>((resolve) =>
      page.once('dialog', (dialog) => {
        resolve(dialog.type());
        void dialog.dismiss();
      }),
    );
    await page.close({ runBeforeUnload: true });
    expect(await asked).toBe('beforeunload');
    release();
    await expect
      .poll(async () => (await stored(page, note.id)).contentText)
      .toBe('Start. First part. Second part.');
  });
});

describe('a title of emoji', () => {
  it('keeps 300 emoji in the title field and the rename field, and cuts a longer paste there', async () => {
    const page = await workspace();
    const note = await createNote(page, { title: 'Faces', contentHtml: '<p>Smiles.</p>' });
    await reload(page);
    await openFromList(page, 'Faces');
    const emoji = (n: number) => '\u{1F600}'.repeat(n);
    const chars = async () => Array.from((await stored(page, note.id)).title).length;

    const title = page.getByRole('textbox', { name: 'Note title' });
    await title.fill(emoji(300));
    await title.press('Tab');
    await saved(page);
    expect(await chars()).toBe(300);
    await title.fill('');
    await title.focus();
    await page.keyboard.insertText(emoji(301));
    await title.press('Tab');
    await expect.poll(chars).toBe(300);

    await page.locator('.notelist__row').first().getByRole('button', { name: /Edit$/ }).click();
    const rename = page.getByRole('dialog').getByLabel('Rename');
    await rename.fill('');
    await rename.focus();
    await page.keyboard.insertText(`${emoji(299)}ab`);
    await rename.press('Enter');
    await expect.poll(async () => (await stored(page, note.id)).title).toBe(`${emoji(299)}a`);
  });
});

describe('a new note', () => {
  const titleFocused = (page: Page) =>
    page.waitForFunction(() => window.document.activeElement?.classList.contains('editor__title'));

  it.each([
    [
      'the sidebar button, from the open note',
      async (page: Page) => {
        await openFromList(page, 'Older note');
        await document(page).click();
        await page.locator('.sidebar__new').getByRole('button', { name: 'New note' }).click();
      },
    ],
    [
      'Ctrl+N, typing in the open note',
      async (page: Page) => {
        await openFromList(page, 'Older note');
        await document(page).click();
        await page.keyboard.press('Control+n');
      },
    ],
    [
      'the dashboard button',
      (page: Page) => page.locator('.dash').getByRole('button', { name: 'New note' }).click(),
    ],
  ])('takes what is typed after %s, and nothing else', async (_name, start) => {
    const page = await workspace();
    const older = await createNote(page, { title: 'Older note', contentHtml: '<p>Kept.</p>' });
    await reload(page);
    await start(page);
    // Pressed before the note has opened: once these reached the button, each made a note.
    await page.keyboard.press('Space');
    await page.keyboard.press('Space');
    await titleFocused(page);
    await page.keyboard.type('Harbour words');
    await page.keyboard.press('Enter');
    await page.keyboard.type('The boats rock against the old wall.');
    await saved(page);

    const { body } = await invokeFromPage(page, 'notes_list', { query: {} });
    const notes = body as StoredNote[];
    expect(notes).toHaveLength(2);
    const fresh = await stored(page, notes.find((n) => n.id !== older.id)!.id);
    expect(fresh.title.trim()).toBe('Harbour words');
    expect(fresh.contentText).toBe('The boats rock against the old wall.');
    expect((await stored(page, older.id)).contentText).toBe('Kept.');
  });

  it('makes one note for a double click on New note or Ctrl+N pressed twice', async () => {
    const page = await workspace();
    // A slow answer leaves the second press inside the first one's creation.
    await page.route('**/ipc/notes_create', async (route) => {
      await new Promise((r) => setTimeout(r, 300));
      await route.continue();
    });
    const count = async () =>
      ((await invokeFromPage(page, 'notes_list', { query: {} })).body as StoredNote[]).length;

    await page.locator('.sidebar__new').getByRole('button', { name: 'New note' }).dblclick();
    await titleFocused(page);
    await page.locator('.notelist__row').first().waitFor();
    await page.keyboard.press('Control+n');
    await page.keyboard.press('Control+n');
    await expect.poll(count).toBe(2);
    // Nothing else is still on its way.
    await new Promise((r) => setTimeout(r, 800));
    expect(await count()).toBe(2);
    await expect.poll(() => rowTitles(page)).toEqual(['Untitled note', 'Untitled note']);
  });
});

describe('the note list', () => {
  it('searches, renames, duplicates and deletes', async () => {
    const page = await workspace();
    await createNote(page, { title: 'Apples', contentHtml: '<p>Red fruit from Fergana.</p>' });
    await createNote(page, { title: 'Pears', contentHtml: '<p>Green and sweet.</p>' });
    await reload(page);
    await expect.poll(() => rowTitles(page)).toEqual(['Pears', 'Apples']);

    const search = page.getByRole('searchbox', { name: 'Search notes' });
    await search.fill('fergana');
    await expect.poll(() => rowTitles(page)).toEqual(['Apples']);
    await search.fill('nothing like it');
    await page.getByText('No notes match').waitFor();
    await search.fill('');
    await expect.poll(() => rowTitles(page)).toEqual(['Pears', 'Apples']);
    await page.getByRole('combobox', { name: 'Sort' }).selectOption('title');
    await expect.poll(() => rowTitles(page)).toEqual(['Apples', 'Pears']);

    await page.getByRole('button', { name: 'Apples \u2014 Edit' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Rename').fill('Green apples');
    await dialog.getByLabel('Rename').press('Enter');
    await expect.poll(() => rowTitles(page)).toEqual(['Green apples', 'Pears']);

    await page.getByRole('button', { name: 'Pears \u2014 Edit' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Duplicate' }).click();
    await expect.poll(() => rowTitles(page)).toEqual(['Pears (copy)', 'Green apples', 'Pears']);

    await page.getByRole('button', { name: 'Pears (copy) \u2014 Edit' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByText('Delete this note?').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => rowTitles(page)).toEqual(['Green apples', 'Pears']);

    // The back end agrees after a reload.
    await reload(page);
    await page.getByRole('combobox', { name: 'Sort' }).selectOption('title');
    await expect.poll(() => rowTitles(page)).toEqual(['Green apples', 'Pears']);
  });
});

describe('a list longer than a page', () => {
  it('reaches a note past the first 500 with Load more', async () => {
    const page = await workspace();
    const titles = Array.from({ length: 501 }, (_, i) => `Note ${String(i).padStart(3, '0')}`);
    for (let i = 0; i < titles.length; i += 50) {
      await Promise.all(
        titles
          .slice(i, i + 50)
          .map((title) => createNote(page, { title, contentHtml: '<p>x</p>' })),
      );
    }
    await reload(page);
    await page.getByRole('combobox', { name: 'Sort' }).selectOption('title');
    await expect.poll(() => rowTitles(page)).toEqual(titles.slice(0, 500));

    const more = page.getByRole('button', { name: 'Load more' });
    await more.scrollIntoViewIfNeeded();
    await screenshot(page, 'notes-load-more');
    await more.click();
    await expect.poll(() => rowTitles(page)).toEqual(titles);
    expect(await more.count()).toBe(0);
    await openFromList(page, 'Note 500');
  });
});

describe('the note list by keyboard', () => {
  it("gives the focus back to a row's Edit after its dialogs, and to the next row's after a delete", async () => {
    const page = await workspace({ width: 880, height: 560 });
    for (const title of ['Alpha', 'Beta', 'Gamma']) {
      await createNote(page, { title, contentHtml: '<p>The harbour.</p>' });
    }
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    const [first, second] = await rowTitles(page);
    const edit = (title: string) => page.getByRole('button', { name: `${title} \u2014 Edit` });
    const focused = () =>
      page.evaluate(
        () => globalThis.document.activeElement?.getAttribute('aria-label') ?? 'the page',
      );
    // Its actions, then the confirmation that takes their place.
    const askDelete = async () => {
      await edit(first).focus();
      await page.keyboard.press('Enter');
      await page.locator('.notelist__delete').focus();
      await page.keyboard.press('Enter');
      return page.getByRole('dialog', { name: 'Delete this note?' });
    };
    await (await askDelete()).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await focused()).toBe(`${first} \u2014 Edit`);

    const confirm = await askDelete();
    await confirm.getByRole('button', { name: 'Delete' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => rowTitles(page)).not.toContain(first);
    await expect.poll(focused).toBe(`${second} \u2014 Edit`);
  });
});

describe('a note deleted in another tab', () => {
  it('keeps what was typed into it as a new note and lets other notes open', async () => {
    const page = await workspace();
    const diary = await createNote(page, { title: 'Diary', contentHtml: '<p>Start.</p>' });
    await createNote(page, { title: 'Other', contentHtml: '<p>Other text.</p>' });
    const other = await world!.browser.context.newPage();
    await other.goto(world!.backend.url);
    await other.locator('.app[data-ready="true"]').waitFor();
    await reload(page);
    await openFromList(page, 'Diary');
    await document(page).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' First line.');
    await saved(page);

    await ok(other, 'notes_delete', { id: diary.id });
    await page.keyboard.type(' Second line.');
    await page.locator('.toast', { hasText: 'That item no longer exists.' }).waitFor();
    await saved(page);
    await expect.poll(() => rowTitles(page)).toEqual(['Diary', 'Other']);
    const kept = (await ok(other, 'notes_list', { query: {} })) as unknown as StoredNote[];
    expect(kept.map((n) => n.title)).toEqual(['Diary', 'Other']);
    expect(kept[0].id).not.toBe(diary.id);
    expect((await stored(page, kept[0].id)).contentText).toBe('Start. First line. Second line.');

    await openFromList(page, 'Other');
    await expect.poll(() => document(page).textContent()).toBe('Other text.');
    await reload(page);
    await openFromList(page, 'Diary');
    await expect.poll(() => document(page).textContent()).toBe('Start. First line. Second line.');
  });
});

describe('a note saved in another tab', () => {
  it('keeps the out-of-date typing as a new note and shows the stored text', async () => {
    const a = await workspace();
    const diary = await createNote(a, { title: 'Diary', contentHtml: '<p>Start.</p>' });
    const b = await world!.browser.context.newPage();
    await b.goto(world!.backend.url);
    await b.locator('.app[data-ready="true"]').waitFor();
    await reload(a);
    await openFromList(a, 'Diary');
    await openFromList(b, 'Diary');
    await document(a).click();
    await a.keyboard.press('End');
    await a.keyboard.type(' Alpha.');
    await saved(a);

    await b.bringToFront();
    await document(b).click();
    await b.keyboard.press('End');
    await b.keyboard.type(' Beta.');
    await b.locator('.toast', { hasText: 'This note was changed in another window.' }).waitFor();
    await expect.poll(() => document(b).textContent()).toBe('Start. Alpha.');
    expect((await stored(a, diary.id)).contentText).toBe('Start. Alpha.');
    const notes = (await ok(a, 'notes_list', { query: {} })) as unknown as StoredNote[];
    expect(notes.map((n) => n.title)).toEqual(['Diary', 'Diary']);
    const kept = notes.find((n) => n.id !== diary.id)!;
    expect((await stored(a, kept.id)).contentText).toBe('Start. Beta.');

    // A change that leaves the typed fields alone (a rename in the other tab) is no conflict.
    await ok(a, 'notes_update', { id: diary.id, patch: { title: 'Journal' } });
    await document(b).click();
    await b.keyboard.press('End');
    await b.keyboard.type(' Gamma.');
    await saved(b);
    const after = await stored(a, diary.id);
    expect([after.title, after.contentText]).toEqual(['Journal', 'Start. Alpha. Gamma.']);
    await expect.poll(() => b.locator('.editor__title').inputValue()).toBe('Journal');
    expect(await ok(a, 'notes_list', { query: {} })).toHaveLength(2);
  });
});

describe('marks', () => {
  it('writes a highlight swatch into the note as the dialect mark', async () => {
    const page = await workspace();
    const note = await createNote(page, {
      title: 'Colours',
      contentHtml: '<p>One green word here.</p>',
    });
    await reload(page);
    await openFromList(page, 'Colours');
    await selectText(page, 'green');
    await page.getByRole('button', { name: 'Green highlight' }).click();
    await saved(page);
    expect((await stored(page, note.id)).contentHtml).toBe(
      '<p>One <mark class="hl" data-color="green">green</mark> word here.</p>',
    );
    expect(
      await page.getByRole('button', { name: 'Green highlight' }).getAttribute('aria-pressed'),
    ).toBe('true');
  });

  it('marks a heard word with the shortcut, and removing formatting keeps the marks', async () => {
    const page = await workspace();
    const note = await createNote(page, {
      title: 'Dictation',
      isListening: true,
      contentHtml: '<p>I heard the ferry leave early.</p>',
    });
    await reload(page);
    await openFromList(page, 'Dictation');
    await page.getByRole('toolbar', { name: 'Listening status' }).waitFor();

    // Nothing selected: the key is declined and nothing is marked.
    await document(page).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Control+Shift+U');
    await page.waitForTimeout(200);
    expect(await page.locator('.tiptap span.listen').count()).toBe(0);

    await selectText(page, 'ferry');
    await page.keyboard.press('Control+Shift+U');
    await page.locator('.tiptap span.listen[data-listening="unsure"]').waitFor();
    await selectText(page, 'early');
    await page.getByRole('button', { name: 'Yellow highlight' }).click();
    await selectText(page, 'heard');
    await page.getByRole('button', { name: 'Bold' }).click();
    await saved(page);
    expect((await stored(page, note.id)).contentHtml).toContain('<strong>');

    await page.keyboard.press('Control+A');
    await page.getByRole('button', { name: 'Remove formatting' }).click();
    await saved(page);
    expect((await stored(page, note.id)).contentHtml).toBe(
      '<p>I heard the <span class="listen" data-listening="unsure">ferry</span> leave ' +
        '<mark class="hl" data-color="yellow">early</mark>.</p>',
    );
  });

  it('refuses a bare host in the link dialog and links a www address', async () => {
    const page = await workspace();
    const note = await createNote(page, { title: 'Links', contentHtml: '<p>Read this site.</p>' });
    await reload(page);
    await openFromList(page, 'Links');
    await selectText(page, 'site');
    await page.getByRole('button', { name: 'Add link' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a link' });
    const add = dialog.getByRole('button', { name: 'Add link' });
    await dialog.getByLabel('Address').fill('example.com');
    expect(await add.isDisabled()).toBe(true);
    await dialog.getByText('That does not look like a web or email address.').waitFor();
    await dialog.getByLabel('Address').fill('www.example.com');
    expect(await add.isDisabled()).toBe(false);
    await add.click();
    await saved(page);
    expect((await stored(page, note.id)).contentHtml).toContain(
      'href="https://www.example.com">site</a>',
    );
  });
});

describe('a long note', () => {
  it('draws only what is near the view, and edits, scrolls and selects at both ends and between', async () => {
    const page = await workspace();
    const count = 150;
    const contentHtml = Array.from(
      { length: count },
      (_, i) =>
        `<p>Paragraph <strong>${i + 1}</strong> tells how the learner crossed the river to the old city, ` +
        `where the boats waited by the harbour wall.</p>`,
    ).join('');
    const note = await createNote(page, { title: 'Long journey', contentHtml });
    await reload(page);
    await openFromList(page, 'Long journey');
    await expect.poll(() => page.locator('.tiptap > p').count()).toBe(count);

    // Which paragraphs the page draws the insides of, and whether paragraph `n` lies within the
    // scrolled view.
    const drawn = () =>
      page.evaluate(() =>
        Array.from(window.document.querySelectorAll('.tiptap > p > strong'), (inside) =>
          inside.checkVisibility({ contentVisibilityAuto: true }),
        ),
      );
    const inView = (n: number) =>
      page.evaluate((n) => {
        const box = window.document.querySelector('.editor__scroll')!.getBoundingClientRect();
        const line = window.document.querySelectorAll('.tiptap > p')[n - 1].getBoundingClientRect();
        return line.top >= box.top && line.bottom <= box.bottom;
      }, n);
    const first = await drawn();
    expect(first[0]).toBe(true);
    expect(first.filter(Boolean).length).toBeLessThan(count / 2);

    await page.locator('.tiptap > p').first().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' The end.');
    await expect.poll(() => inView(count)).toBe(true);
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('Start. ');
    await expect.poll(() => inView(1)).toBe(true);
    // Page by page down, the caret lands in what is shown.
    for (let i = 0; i < 3; i++) await page.keyboard.press('PageDown');
    await page.keyboard.type('Paged');
    await expect
      .poll(() =>
        page.evaluate(() => {
          const box = window.document.querySelector('.editor__scroll')!.getBoundingClientRect();
          const range = window.getSelection()!.getRangeAt(0).getBoundingClientRect();
          const where = window.getSelection()!.anchorNode?.parentElement?.closest('p')?.textContent;
          return `${range.top >= box.top && range.bottom <= box.bottom} ${where?.includes('Paged')}`;
        }),
      )
      .toBe('true true');

    // Scrolled to the middle, the paragraphs there are drawn and a word there can be looked up.
    await page.evaluate(() => {
      const scroller = window.document.querySelector('.editor__scroll')!;
      scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;
    });
    const middle = await page.evaluate(() => {
      const box = window.document.querySelector('.editor__scroll')!.getBoundingClientRect();
      for (let y = box.top + box.height / 2; y < box.bottom; y += 8) {
        const under = window.document.elementFromPoint(box.left + box.width / 2, y);
        const paragraph = under?.closest('.tiptap > p');
        if (paragraph) return paragraph.textContent ?? '';
      }
      return '';
    });
    const number = /^Paragraph (\d+) /.exec(middle)?.[1];
    expect(Number(number)).toBeGreaterThan(10);
    expect(Number(number)).toBeLessThan(count - 10);
    await expect.poll(async () => (await drawn())[Number(number) - 1]).toBe(true);
    await selectText(page, 'river', `.tiptap > p:nth-child(${number})`);
    await definePillPlaced(page);
    const pill = await page.locator('.definepill').boundingBox();
    const words = await page.evaluate(() =>
      window.getSelection()!.getRangeAt(0).getBoundingClientRect().toJSON(),
    );
    expect(Math.abs(pill!.y + pill!.height / 2 - (words.top + words.bottom) / 2)).toBeLessThan(80);

    await saved(page);
    const text = (await stored(page, note.id)).contentText;
    expect(text.slice(0, 24)).toBe('Start. Paragraph 1 tells');
    expect(text.slice(-22)).toBe('harbour wall. The end.');
    expect(text.split('Paragraph ').length - 1).toBe(count);
  });
});

describe('screenshots', () => {
  const variants: Array<['light' | 'dark', 'en' | 'uz']> = [
    ['light', 'en'],
    ['dark', 'en'],
    ['light', 'uz'],
    ['dark', 'uz'],
  ];

  it('shows the editor in both themes and both languages', async () => {
    const page = await workspace();
    await createNote(page, {
      title: 'Listening: the ferry',
      isListening: true,
      contentHtml:
        '<h2>Morning ferry</h2><p>I <strong>heard</strong> the <span class="listen" data-listening="unsure">ferry</span> ' +
        'leave <span class="listen" data-listening="unknown">erly</span> and the ' +
        '<span class="listen" data-listening="correct">captain</span> was ' +
        '<span class="listen" data-listening="important">waving</span>.</p>' +
        '<p>Colours: <mark class="hl" data-color="yellow">yellow</mark>, <mark class="hl" data-color="green">green</mark>, ' +
        '<mark class="hl" data-color="blue">blue</mark>, <mark class="hl" data-color="pink">pink</mark> and ' +
        '<mark class="hl" data-color="purple">purple</mark>.</p><ul><li><p>A list item</p></li></ul>' +
        '<blockquote><p>A quote with a <a href="https://example.com">link</a>.</p></blockquote>',
    });
    for (const [theme, language] of variants) {
      await invokeFromPage(page, 'settings_update', { patch: { theme, uiLanguage: language } });
      await reload(page);
      await page.locator('.notelist__open').first().click();
      await page.locator('.tiptap').waitFor();
      // The screenshot shows the variant asked for: theme on the root, interface texts.
      expect(
        await page.evaluate(() => [
          window.document.documentElement.dataset.theme,
          window.document.documentElement.lang,
        ]),
      ).toEqual([theme, language]);
      await page
        .getByRole('textbox', { name: language === 'en' ? 'Note content' : 'Qayd matni' })
        .waitFor();
      await page.evaluate(() =>
        window.document
          .querySelectorAll<HTMLButtonElement>('.toast .icon-btn')
          .forEach((b) => b.click()),
      );
      // The misspelling's mark comes with the spell checker's first pass; the picture shows it.
      await page.locator('.spell-error', { hasText: 'erly' }).waitFor();
      await selectText(page, 'captain');
      await definePillPlaced(page);
      await page.waitForTimeout(300);
      await screenshot(page, `editor-${theme}-${language}`);
    }
  });
});
