import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { invokeFromPage, signIn } from './flows';

let world: World | null = null;
let folder: string | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

async function openDataTab(page: Page): Promise<void> {
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'settings' })),
  );
  await page.getByRole('tab', { name: 'Data', exact: true }).click();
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
    expect(counts).toMatch(/^This file contains 1 notes, 1 words and \d+ tags\.$/);
    expect(await dialog.locator('.restore__file').textContent()).toBe(target);
    const inspected = await invokeFromPage(page, 'backup_inspect', { path: target });
    expect(inspected.status).toBe(200);
    const summary = inspected.body as { bytes: number; notes: number };
    expect(summary.bytes).toBe(statSync(target).size);
    expect(text.endsWith('}')).toBe(true);
    await screenshot(page, 'backup-restore-dialog');
  });
});
