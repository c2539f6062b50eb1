import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

/** Runs SQL on the signed-in account's database with the sqlite3 shell, beside the back end. */
function sql(world: World, statement: string): string {
  const db = join(
    world.backend.home,
    'data',
    'app.pavendor.desktop',
    'users',
    'user-ada',
    'pavendor.db',
  );
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, statement], {
    encoding: 'utf8',
  }).trim();
}

async function openLearningSettings(page: Page): Promise<void> {
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'settings' })),
  );
  await page.getByRole('tab', { name: 'Learning', exact: true }).click();
}

describe('sharing learned meanings', () => {
  it('sends the new meanings once from "Share now" and then has nothing left', async () => {
    world = await startWorld();
    const { page, maker } = world;
    await signIn(page);
    // Meanings the dictionary learned earlier.
    sql(
      world,
      'INSERT INTO learned_senses (word, part_of_speech, translation, created_at) VALUES ' +
        "('river', 'noun', 'daryo', 1), ('calm', '', 'tinch', 2)",
    );
    maker.on('contribute', () => ({ status: 200, body: { accepted: 1, duplicates: 1 } }));

    await openLearningSettings(page);
    const share = page.getByRole('button', { name: 'Share now' });
    await share.click();
    await page.getByText('2 sent · 1 added, 1 already known').waitFor();
    await screenshot(page, 'share-now-sent');

    const uploads = maker.requests.filter((r) => r.path === '/vocab/contribute');
    expect(uploads).toHaveLength(1);
    expect(uploads[0]?.headers.authorization).toMatch(/^Bearer \S+$/);
    expect(uploads[0]?.body).toEqual({
      senses: [
        { part_of_speech: 'noun', uzbek: 'daryo', word: 'river' },
        { part_of_speech: '', uzbek: 'tinch', word: 'calm' },
      ],
    });
    expect(sql(world, 'SELECT COUNT(*) FROM learned_senses WHERE contributed_at IS NOT NULL')).toBe(
      '2',
    );

    await share.click();
    await page.getByText('Nothing new to share').waitFor();
    expect(maker.requests.filter((r) => r.path === '/vocab/contribute')).toHaveLength(1);
  });

  it('shows the failure and keeps the meanings when the service fails', async () => {
    world = await startWorld();
    const { page, maker } = world;
    await signIn(page);
    sql(
      world,
      'INSERT INTO learned_senses (word, part_of_speech, translation, created_at) VALUES ' +
        "('river', 'noun', 'daryo', 1)",
    );
    maker.on('contribute', () => ({ status: 503, body: {} }));

    await openLearningSettings(page);
    await page.getByRole('button', { name: 'Share now' }).click();
    // A service failure reads as a warning, not as success.
    await page.locator('.toast--warning').waitFor();
    expect(await page.locator('.toast--success').count()).toBe(0);
    expect(maker.requests.filter((r) => r.path === '/vocab/contribute')).toHaveLength(1);
    expect(sql(world, 'SELECT COUNT(*) FROM learned_senses WHERE contributed_at IS NULL')).toBe(
      '1',
    );
  });
});
