import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { invokeFromPage, navigate, ok, openDataTab, reviewDeck, signIn } from './flows';

let world: World | null = null;
let folder: string | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

const DECK = 'Harbour deck';

const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });
const errorToasts = (page: Page) => page.locator('.toaster .toast--error').allTextContents();

function backupNote(id: string, title: string) {
  return {
    id,
    title,
    contentHtml: `<p>${title}</p>`,
    contentText: title,
    wordCount: 0,
    charCount: 0,
    isFavorite: false,
    isListening: false,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
  };
}

function backupWord(id: string, word: string) {
  return {
    id,
    word,
    status: 'new',
    isFavorite: false,
    reviewEase: 2.5,
    reviewIntervalDays: 0,
    reviewRepetitions: 0,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    tags: [],
  };
}

/** A backup document as another installation would write it. */
function document(lists: Record<string, unknown[]>) {
  return {
    format: 'pavendor.backup',
    version: 4,
    appVersion: 'e2e',
    exportedAt: 1_700_000_000_000,
    ...lists,
  };
}

describe('backup on the settings screen', () => {
  it('exports a backup that the restore dialog then summarises', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    await invokeFromPage(page, 'notes_create', { input: { title: 'Travel words' } });
    await invokeFromPage(page, 'vocabulary_save', { input: { word: 'journey' } });
    folder = mkdtempSync(join(tmpdir(), 'kepra-backup-'));
    const target = join(folder, 'nested', 'my backup.json');

    await openDataTab(page);
    page.once('dialog', (dialog) => void dialog.accept(target));
    await page.getByRole('button', { name: 'Export backup…' }).click();
    await page.locator('.toast', { hasText: 'Backup saved' }).waitFor();
    const text = readFileSync(target, 'utf8');
    const written = JSON.parse(text) as { format: string; notes: unknown[]; vocabulary: unknown[] };
    expect(written.format).toBe('pavendor.backup');
    expect(written.notes).toHaveLength(1);
    expect(written.vocabulary).toHaveLength(1);

    page.once('dialog', (dialog) => void dialog.accept(target));
    await page.getByRole('button', { name: 'Restore from backup…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore from backup' });
    await dialog.waitFor();
    const counts = await dialog.locator('.restore__counts').textContent();
    expect(counts).toMatch(/^This file contains 1 note, 1 word and (1 tag|\d+ tags)\.$/);
    expect(await dialog.locator('.restore__file').textContent()).toBe(target);
    const inspected = await invokeFromPage(page, 'backup_inspect', { path: target });
    expect(inspected.status).toBe(200);
    const summary = inspected.body as { bytes: number; notes: number };
    expect(summary.bytes).toBe(statSync(target).size);
    expect(text.endsWith('}')).toBe(true);
    await screenshot(page, 'backup-restore-dialog');
  });

  it('merges a backup: summary, counts toast, warnings, and the running review ends', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    await ok(page, 'notes_create', { input: { title: 'Kept here' } });
    const word = await ok(page, 'vocabulary_save', { input: { word: 'harbour' } });
    const deck = await ok(page, 'groups_create', { name: DECK });
    await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: [word.id] });
    folder = mkdtempSync(join(tmpdir(), 'kepra-backup-'));
    const path = join(folder, 'merge.json');
    writeFileSync(
      path,
      JSON.stringify(
        document({
          notes: [backupNote('n-1', 'From the backup'), backupNote('n-2', 'Second from backup')],
          vocabulary: [backupWord('w-1', 'lighthouse'), backupWord('w-2', 'Harbour ')],
          tags: [{ id: 't-blank', name: '  ', color: '#64748B', isSystem: false, createdAt: 1 }],
        }),
      ),
    );

    // A review of the deck is running, and survives a visit to the settings screen.
    await reviewDeck(page, DECK);
    expect(await page.locator('.study-title').textContent()).toBe(DECK);
    await openDataTab(page);
    await navigate(page, 'review');
    expect(await page.locator('.study-title').textContent()).toBe(DECK);

    await openDataTab(page);
    page.once('dialog', (d) => void d.accept(path));
    await page.getByRole('button', { name: 'Restore from backup…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore from backup' });
    await dialog.waitFor();
    expect(await dialog.locator('.restore__counts').textContent()).toBe(
      'This file contains 2 notes, 2 words and 1 tag.',
    );
    await dialog.getByText('Merge', { exact: true }).click();
    expect(await dialog.getByText('Keep what is here and add anything missing.').count()).toBe(1);
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await toast(page, 'Restored 2 notes and 1 word.').waitFor();
    // Skipped records keep the dialog open with their warnings.
    await dialog.getByText('Restored, but some items were skipped').waitFor();
    expect(await dialog.textContent()).toContain('Skipped a tag with no name.');
    await screenshot(page, 'backup-merged');
    await dialog.locator('.btn--primary', { hasText: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });

    const titles = ((await ok(page, 'notes_list', {})) as unknown as { title: string }[])
      .map((n) => n.title)
      .sort();
    expect(titles).toEqual(['From the backup', 'Kept here', 'Second from backup']);
    await navigate(page, 'review');
    expect(await page.locator('.study-title').textContent()).toBe('Review session');
    expect(await errorToasts(page)).toEqual([]);
  });

  it('restores notes over the store limits so that they still save', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    folder = mkdtempSync(join(tmpdir(), 'kepra-backup-'));
    const path = join(folder, 'limits.json');
    const longTitle = 'Long title '.repeat(40);
    const big = backupNote('big', 'Big body');
    big.contentHtml = `<p>${'word '.repeat(1_000_000)}</p>`;
    writeFileSync(path, JSON.stringify(document({ notes: [backupNote('long', longTitle), big] })));

    await openDataTab(page);
    page.once('dialog', (d) => void d.accept(path));
    await page.getByRole('button', { name: 'Restore from backup…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore from backup' });
    await dialog.getByText('Merge', { exact: true }).click();
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await toast(page, 'Restored 2 notes and 0 words.').waitFor();
    await dialog.getByText('Restored, but some items were skipped').waitFor();
    expect(await dialog.textContent()).toContain(
      `The title of the note "${longTitle.slice(0, 60)}" was cut to 300 characters.`,
    );
    await dialog.locator('.btn--primary', { hasText: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });

    const flagged = await ok(page, 'notes_update', { id: 'big', patch: { isFavorite: true } });
    expect(flagged.isFavorite).toBe(true);
    await navigate(page, 'editor');
    await page.locator('.notelist__open', { hasText: 'Long title' }).click();
    await expect
      .poll(() => page.locator('.editor__title').inputValue())
      .toBe(longTitle.slice(0, 300));
    await page.getByRole('textbox', { name: 'Note content' }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    await page.locator('.savestate[data-status="saved"]').waitFor();
    const note = await ok(page, 'notes_get', { id: 'long' });
    expect(note.title).toBe(longTitle.slice(0, 300));
    expect(note.contentText).toMatch(/^Long title .* more$/);
    expect(await errorToasts(page)).toEqual([]);
  });

  it('replaces the data only after the confirmation is ticked', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    await ok(page, 'notes_create', { input: { title: 'Gone after replace' } });
    await ok(page, 'vocabulary_save', { input: { word: 'ephemeral' } });
    folder = mkdtempSync(join(tmpdir(), 'kepra-backup-'));
    const path = join(folder, 'replace.json');
    writeFileSync(
      path,
      JSON.stringify(
        document({
          notes: [backupNote('n-1', 'Only note')],
          vocabulary: [backupWord('w-1', 'lasting')],
        }),
      ),
    );

    await openDataTab(page);
    page.once('dialog', (d) => void d.accept(path));
    await page.getByRole('button', { name: 'Restore from backup…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restore from backup' });
    await dialog.getByText('Replace', { exact: true }).click();
    await dialog.getByText('Delete everything here first, then restore.').waitFor();
    const restore = dialog.getByRole('button', { name: 'Restore' });
    expect(await restore.isDisabled()).toBe(true);
    await dialog
      .getByText('Delete the notes and words on this computer first. This cannot be undone.')
      .click();
    expect(await restore.isEnabled()).toBe(true);
    await screenshot(page, 'backup-replace-confirm');
    await restore.click();
    await toast(page, 'Restored 1 note and 1 word.').waitFor();
    await dialog.waitFor({ state: 'detached' });

    const notes = (await ok(page, 'notes_list', {})) as unknown as { title: string }[];
    expect(notes.map((n) => n.title)).toEqual(['Only note']);
    await page.getByRole('button', { name: 'All words' }).click();
    await expect
      .poll(() => page.locator('.word-card__word').allTextContents())
      .toEqual(['lasting']);
    expect(await errorToasts(page)).toEqual([]);
  });
});
