import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { defaultAccounts, gate, screenshot, startWorld, type World } from './harness';
import { navigate, ok, openDataTab, reviewDeck, selectText, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

const folder = mkdtempSync(join(tmpdir(), 'kepra-day-'));
const backupPath = join(folder, 'day backup.json');
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const SECOND = 'bea@example.com';
defaultAccounts[SECOND] = { id: 'user-bea', displayName: 'Bea' };

const NOTE_TITLE = 'Harbour morning';
const DECK = 'Harbour day';
const APPLE = [
  {
    word: 'apple',
    meanings: [{ partOfSpeech: 'noun', definitions: [{ definition: 'a round fruit' }] }],
  },
];

/** Console errors and uncaught page errors, from the moment the page exists. */
function collectErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}

const errorToasts = (page: Page) => page.locator('.toaster .toast--error').allTextContents();
const toast = (page: Page, text: string | RegExp) => page.locator('.toast', { hasText: text });

const statValues = (page: Page) => page.locator('.stat__value').allTextContents();

async function signOut(page: Page): Promise<void> {
  await navigate(page, 'settings');
  await page.getByRole('tab', { name: 'General', exact: true }).click();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.locator('.auth__card').waitFor();
}

interface BackupDocument {
  notes: { title: string; contentHtml: string }[];
  vocabulary: { word: string }[];
  groups: { name: string }[];
  groupMemberships: unknown[];
  reviewHistory: { attemptId: string; mode: string }[];
}

describe("a learner's day", () => {
  it('starts clean, signed out and signed in', async () => {
    world = await startWorld({ open: false });
    const { page, backend } = world;
    const errors = collectErrors(page);
    await page.goto(backend.url);
    await page.locator('.auth__card').waitFor();
    await page.waitForTimeout(500);
    await screenshot(page, 'day-signed-out');
    expect(await errorToasts(page)).toEqual([]);

    await signIn(page);
    await page.locator('.statgrid').waitFor();
    await page.waitForTimeout(500);
    await screenshot(page, 'day-signed-in');
    expect(await errorToasts(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('writes, looks up, saves, studies and backs up', async () => {
    world = await startWorld({ open: false });
    const { page, backend, services } = world;
    const errors = collectErrors(page);
    await page.goto(backend.url);
    await signIn(page);
    // The online answer waits until the panel has shown the offline one.
    const online = gate();
    services.on('freeDictionary', async ({ word }) => {
      if (word !== 'apple') return { status: 404, body: {} };
      await online.opened;
      return { status: 200, body: APPLE };
    });
    // The panel translates the word as well.
    services.on('myMemory', () => ({
      status: 200,
      body: { responseStatus: 200, responseData: { translatedText: 'olma', match: 1 } },
    }));
    await page.locator('.statgrid').waitFor();
    const before = await statValues(page);
    expect(before).toEqual(['0', '0', '0', '0', '0']);

    // A listening note, written in the editor.
    await ok(page, 'notes_create', { input: { title: NOTE_TITLE, isListening: true } });
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.locator('.notelist__open', { hasText: NOTE_TITLE }).click();
    await page.getByRole('toolbar', { name: 'Listening status' }).waitFor();
    await page.getByRole('textbox', { name: 'Note content' }).click();
    await page.keyboard.type('An apple fell near the ferry at dawn.');
    await selectText(page, 'dawn');
    await page.getByRole('button', { name: 'Green highlight' }).click();
    await selectText(page, 'ferry');
    await page.keyboard.press('Control+Shift+U');
    await page.locator('.savestate[data-status="saved"]').waitFor();
    await expect
      .poll(async () => {
        const notes = (await ok(page, 'notes_list', {})) as unknown;
        const list = (Array.isArray(notes) ? notes : []) as { id: string }[];
        if (list.length !== 1) return '';
        return (await ok(page, 'notes_get', { id: list[0]!.id })).contentHtml;
      })
      .toBe(
        '<p>An apple fell near the <span class="listen" data-listening="unsure">ferry</span> at ' +
          '<mark class="hl" data-color="green">dawn</mark>.</p>',
      );
    await screenshot(page, 'day-note');

    // Define: the offline answer, then the online one.
    await selectText(page, 'apple');
    await page.getByRole('button', { name: 'Define “apple”' }).click();
    const panel = page.locator('.dictionary-panel');
    await panel.getByText('From the offline dictionary — no internet needed').waitFor();
    expect(await panel.getByText('a round fruit').count()).toBe(0);
    await screenshot(page, 'day-define-offline');
    online.open();
    // The English definitions sit in a folded section.
    await panel.getByText('a round fruit').waitFor({ state: 'attached' });
    await panel
      .getByText('From the offline dictionary — no internet needed')
      .waitFor({ state: 'detached' });
    await screenshot(page, 'day-define-enriched');

    await panel.getByRole('button', { name: 'Save to vocabulary' }).click();
    await toast(page, 'Saved to vocabulary').waitFor();
    await panel.getByRole('button', { name: 'Already in your vocabulary' }).waitFor();

    // Into a new deck from the word grid.
    await page.getByRole('button', { name: 'All words' }).click();
    await page.locator('.vocab').waitFor();
    await page.getByRole('checkbox', { name: 'Select “apple”' }).check();
    const bar = page.getByRole('toolbar', { name: 'Selected word actions' });
    await bar.getByRole('button', { name: 'New group' }).click();
    const dialog = page.getByRole('dialog', { name: /^Create group and add 1 word/ });
    await dialog.getByLabel('Group name').fill(DECK);
    await dialog.getByRole('button', { name: 'Add' }).click();
    await toast(page, `added to “${DECK}”`).waitFor();
    await expect.poll(() => page.locator('.word-card__group').allTextContents()).toEqual([DECK]);
    await screenshot(page, 'day-deck');

    // The palette finds it.
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Type a command or search…' }).fill('apple');
    const words = page.getByRole('group', { name: 'Vocabulary', exact: true });
    await words.waitFor();
    expect(await words.getByRole('option').locator('.palette__rowlabel').allTextContents()).toEqual(
      ['apple'],
    );
    expect(
      await page
        .getByRole('group', { name: 'Notes', exact: true })
        .getByRole('option')
        .locator('.palette__rowlabel')
        .allTextContents(),
    ).toEqual([NOTE_TITLE]);
    await screenshot(page, 'day-palette');
    await page.keyboard.press('Escape');
    await page.locator('.palette').waitFor({ state: 'detached' });

    // Study the deck: every card of a flashcard round.
    await reviewDeck(page, DECK);
    expect(await page.locator('.study-title').textContent()).toBe(DECK);
    expect(await page.locator('.set-words__row').count()).toBe(1);
    await page
      .locator('.study-game')
      .filter({ has: page.locator('.study-game__name', { hasText: /^Flashcards$/ }) })
      .click();
    await page.getByText('1 of 1').waitFor();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowRight');
    await page.getByText('Round complete').waitFor();
    expect(await page.getByText('1 known').count()).toBe(1);
    await screenshot(page, 'day-study');

    // The games record nothing; the review itself goes through the command.
    const plan = await ok(page, 'review_session', { options: { mode: 'scheduled' } });
    const cards = plan.cards as { item: { id: string; word: string }; exercise: unknown }[];
    expect(cards.map((c) => c.item.word)).toEqual(['apple']);
    for (const [i, card] of cards.entries()) {
      const exercise = card.exercise as { exerciseType: string };
      const answered = await ok(page, 'review_submit', {
        input: {
          attemptId: `day-attempt-${i}`,
          wordId: card.item.id,
          mode: 'scheduled',
          exerciseType: exercise.exerciseType,
          answer: 'olma',
        },
      });
      expect(answered).toMatchObject({ evaluation: 'correct', item: { status: 'learning' } });
      expect(answered.nextDueAt as number).toBeGreaterThan(Date.now());
    }

    // The dashboard moved.
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await navigate(page, 'dashboard');
    await page.locator('.statgrid').waitFor();
    // Notes, words written, words saved, difficult words, study-ready words.
    await expect.poll(() => statValues(page)).toEqual(['1', '8', '1', '0', '1']);
    const recentWords = page.locator('section.card', { hasText: 'Recently added words' });
    expect(await recentWords.locator('.minirow__title').allTextContents()).toEqual(['apple']);
    expect(await recentWords.getByText('Learning', { exact: true }).count()).toBe(1);
    expect(await page.getByText('Recent lookups').count()).toBe(1);
    await screenshot(page, 'day-dashboard');

    // The backup.
    await openDataTab(page);
    page.once('dialog', (d) => void d.accept(backupPath));
    await page.getByRole('button', { name: 'Export backup…' }).click();
    await toast(page, 'Backup saved').waitFor();
    await screenshot(page, 'day-backup');
    const written = JSON.parse(readFileSync(backupPath, 'utf8')) as BackupDocument;
    expect(written.notes.map((n) => n.title)).toEqual([NOTE_TITLE]);
    expect(written.vocabulary.map((w) => w.word)).toEqual(['apple']);
    expect(written.groups.map((g) => g.name)).toEqual([DECK]);
    expect(written.groupMemberships).toHaveLength(1);
    expect(written.reviewHistory).toMatchObject([
      { attemptId: 'day-attempt-0', mode: 'scheduled' },
    ]);

    await signOut(page);
    await screenshot(page, 'day-signed-out-after');
    expect(await errorToasts(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('restores a backup into a second account by merging', async () => {
    world = await startWorld();
    const { page } = world;
    // The first account's day, made through the commands and written to a backup of its own.
    await signIn(page);
    const note = await ok(page, 'notes_create', {
      input: {
        title: NOTE_TITLE,
        isListening: true,
        contentHtml:
          '<p>An apple near the <span class="listen" data-listening="unsure">ferry</span>.</p>',
      },
    });
    expect(note.title).toBe(NOTE_TITLE);
    const apple = await ok(page, 'vocabulary_save', {
      input: { word: 'apple', translation: 'olma' },
    });
    const deck = await ok(page, 'groups_create', { name: DECK });
    await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: [apple.id] });
    const plan = await ok(page, 'review_session', { options: { mode: 'scheduled' } });
    const [card] = plan.cards as { item: { id: string }; exercise: { exerciseType: string } }[];
    await ok(page, 'review_submit', {
      input: {
        attemptId: 'day-attempt-0',
        wordId: card!.item.id,
        mode: 'scheduled',
        exerciseType: card!.exercise.exerciseType,
        answer: 'olma',
      },
    });
    const restorePath = join(folder, 'restore source.json');
    await ok(page, 'backup_export', { path: restorePath });
    await signOut(page);

    await signIn(page, SECOND);
    expect(await ok(page, 'notes_list', {})).toEqual([]);

    await openDataTab(page);
    page.once('dialog', (d) => void d.accept(restorePath));
    await page.getByRole('button', { name: 'Restore from backup…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore from backup' });
    await dialog.getByText('Merge', { exact: true }).click();
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await toast(page, 'Restored 1 note and 1 word.').waitFor();
    await screenshot(page, 'day-restored');

    const notes = (await ok(page, 'notes_list', {})) as unknown as { id: string; title: string }[];
    expect(notes.map((n) => n.title)).toEqual([NOTE_TITLE]);
    expect((await ok(page, 'notes_get', { id: notes[0]!.id })).contentHtml).toContain(
      'data-listening="unsure"',
    );
    const groups = (await ok(page, 'groups_list', {})) as unknown as { name: string }[];
    expect(groups.map((g) => g.name)).toEqual([DECK]);
    await page.getByRole('button', { name: 'All words' }).click();
    await expect.poll(() => page.locator('.word-card__word').allTextContents()).toEqual(['apple']);
    expect(await page.locator('.word-card__group').allTextContents()).toEqual([DECK]);
    const again = join(folder, 'second.json');
    await ok(page, 'backup_export', { path: again });
    const second = JSON.parse(readFileSync(again, 'utf8')) as BackupDocument;
    expect(second.reviewHistory).toMatchObject([{ attemptId: 'day-attempt-0' }]);
    await signOut(page);
  });
});
