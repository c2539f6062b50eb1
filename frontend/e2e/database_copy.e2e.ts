import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { hasCommand, invokeFromPage, openDataTab, signIn } from './flows';

let world: World | null = null;
let folder: string | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

const AI_KEY = 'AIzaCopyMarker7731';

async function copyTo(page: Page, target: string): Promise<void> {
  page.once('dialog', (dialog) => void dialog.accept(target));
  await page.getByRole('button', { name: 'Copy database…' }).click();
}

describe('database copy on the settings screen', () => {
  it('copies the database to the chosen file without the AI key', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    expect(await hasCommand(page, 'backup_database_copy')).toBe(true);
    await invokeFromPage(page, 'notes_create', { input: { title: 'Copied note' } });
    const saved = await invokeFromPage(page, 'settings_update', {
      patch: { geminiApiKey: AI_KEY },
    });
    expect(saved.status).toBe(200);
    // No secret store in this run: the key rests in the account's settings table.
    const info = await invokeFromPage(page, 'settings_storage_info', {});
    const source = (info.body as { databasePath: string }).databasePath;
    const held = [source, `${source}-wal`]
      .filter((path) => existsSync(path))
      .some((path) => readFileSync(path).includes(AI_KEY));
    expect(held).toBe(true);
    folder = mkdtempSync(join(tmpdir(), 'kepra-copy-'));
    const target = join(folder, 'nested', 'my copy.db');

    await openDataTab(page);
    await copyTo(page, target);
    const toast = page.locator('.toast', { hasText: 'Database copied' });
    await toast.waitFor();
    expect(await toast.textContent()).toContain(target);

    const bytes = readFileSync(target);
    expect(bytes.subarray(0, 16).toString('latin1')).toBe('SQLite format 3\0');
    expect(bytes.includes('Copied note')).toBe(true);
    expect(bytes.includes(AI_KEY)).toBe(false);
    expect(readdirSync(join(folder, 'nested'))).toEqual(['my copy.db']);
    await screenshot(page, 'database-copy-saved');
  });

  it('refuses a folder and leaves it empty', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    folder = mkdtempSync(join(tmpdir(), 'kepra-copy-'));
    const chosen = join(folder, 'a folder');
    mkdirSync(chosen);

    await openDataTab(page);
    await copyTo(page, chosen);
    await page.locator('.toast', { hasText: 'That cannot be saved as it is.' }).waitFor();
    expect(readdirSync(chosen)).toEqual([]);
    expect(existsSync(join(folder, 'a folder.db'))).toBe(false);
    // The button is ready for the next try.
    expect(await page.getByRole('button', { name: 'Copy database…' }).isEnabled()).toBe(true);
  });
});
