import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { hasCommand, ok, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

/** The page's own local day key for today, as the dashboard computes it. */
const todayKey = (page: Page) =>
  page.evaluate(() => {
    const d = new Date();
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  });

describe('dashboard', () => {
  it('shows a new learner the empty dashboard', async () => {
    world = await startWorld();
    const { page, ipc } = world;
    await signIn(page);
    expect(await hasCommand(page, 'stats_dashboard'), 'stats_dashboard is registered').toBe(true);
    expect(await hasCommand(page, 'stats_daily'), 'stats_daily is registered').toBe(true);
    const screen = page.getByRole('region', { name: 'Dashboard' });
    await screen.getByRole('heading', { name: 'Dashboard', level: 1 }).waitFor();
    expect(await screen.getByText('Ready to write?').count()).toBe(1);

    await page.locator('.statgrid').waitFor();
    expect(await page.locator('.stat__value').allTextContents()).toEqual(['0', '0', '0', '0', '0']);
    expect(await page.locator('.dash__hero-card--completed').count()).toBe(1);
    expect(await page.getByText('No notes yet').count()).toBe(1);
    expect(await page.getByText('No saved words yet').count()).toBe(1);
    expect(await page.getByText('Recent lookups').count()).toBe(0);
    await page.locator('.chart').waitFor();
    expect(await page.locator('.chart__bar[data-empty="true"]').count()).toBe(14);
    expect(await page.getByText('Active 0 of the last 7 days').count()).toBe(1);
    expect(await page.locator('.notice').count()).toBe(0);

    await screen.getByRole('button', { name: 'New note' }).click();
    await expect.poll(() => ipc.some((r) => r.command === 'notes_create')).toBe(true);
  });

  it('shows the figures once notes and words exist', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    const day = await todayKey(page);
    const notes = [
      ['Morning pages', 'I walked to the river this morning'],
      ['Second note', 'Quiet evening'],
    ];
    for (const [title, text] of notes) {
      const { id } = await ok(page, 'notes_create', { input: { title } });
      await ok(page, 'notes_save', {
        id,
        patch: { contentHtml: `<p>${text}</p>`, contentText: text },
        day,
      });
    }
    for (const input of [
      { word: 'river', translation: 'daryo' },
      { word: 'calm', status: 'learned' },
      { word: 'stubborn', status: 'difficult' },
    ]) {
      await ok(page, 'vocabulary_save', { input });
    }

    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'dashboard' })),
    );
    await page.locator('.statgrid').waitFor();
    // Notes, words written, words saved, difficult words, words to review (every new word is
    // due at once).
    expect(await page.locator('.stat__value').allTextContents()).toEqual(['2', '9', '3', '1', '3']);
    expect(await page.getByText('9 today').count()).toBe(1);
    await page.getByRole('heading', { name: '3 words waiting for review' }).waitFor();

    const card = (title: string) => page.locator('section.card', { hasText: title });
    expect(await card('Recently edited').locator('.minirow__title').allTextContents()).toEqual([
      'Second note',
      'Morning pages',
    ]);
    expect(await card('Recently added words').locator('.minirow__title').allTextContents()).toEqual(
      ['stubborn', 'calm', 'river'],
    );
    expect(await card('Recently added words').getByText('daryo').count()).toBe(1);

    await page.locator('.chart').waitFor();
    expect(await page.locator('.chart__bar[data-empty="true"]').count()).toBe(13);
    expect(await page.getByText(`${day}: 9`).count()).toBe(1);
    expect(await page.getByText('Active 1 of the last 7 days').count()).toBe(1);
    await screenshot(page, 'dashboard-figures');

    // In the smallest window the chart lies below the fold: nothing of it stretches the page
    // itself, which would let the whole workspace be scrolled out of place.
    await page.setViewportSize({ width: 880, height: 560 });
    expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeLessThanOrEqual(
      560,
    );

    // Figures of a long-kept account stay whole on one line in the narrowest card.
    await page.route('**/ipc/stats_dashboard', async (route) => {
      const answer = await (await route.fetch()).json();
      await route.fulfill({
        json: { ...answer, totalNotes: 123456, totalWords: 98765432, vocabularyTotal: 2345678 },
      });
    });
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'dashboard' })),
    );
    await page.locator('.statgrid').waitFor();
    expect(await page.locator('.stat__value').allTextContents()).toEqual([
      '123,456',
      '98,765,432',
      '2,345,678',
      '1',
      '3',
    ]);
    const cut = await page.locator('.stat__value').evaluateAll((values) =>
      values
        .filter((value) => {
          const lineHeight = parseFloat(getComputedStyle(value).lineHeight);
          return (
            value.getBoundingClientRect().height > 1.5 * lineHeight ||
            value.scrollWidth > value.clientWidth
          );
        })
        .map((value) => value.textContent),
    );
    expect(cut).toEqual([]);
    await screenshot(page, 'dashboard-large-figures-880');
  });

  it('follows a word deleted or edited from its own word panel', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    for (const word of ['river', 'calm', 'stubborn']) {
      await ok(page, 'vocabulary_save', { input: { word, translation: `t ${word}` } });
    }
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'dashboard' })),
    );
    await page.locator('.statgrid').waitFor();
    const recent = page.locator('section.card', { hasText: 'Recently added words' });
    const figures = () => page.locator('.stat__value').allTextContents();
    expect(await figures()).toEqual(['0', '0', '3', '0', '3']);

    await recent.locator('.minirow', { hasText: 'calm' }).click();
    await page.locator('.word-panel').getByRole('button', { name: 'Edit' }).click();
    const form = page.getByRole('dialog', { name: 'Edit' });
    await form.getByLabel('Translation').fill('sokin');
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    await recent.getByText('sokin').waitFor();

    await recent.locator('.minirow', { hasText: 'river' }).click();
    await page.locator('.word-panel').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await expect.poll(figures).toEqual(['0', '0', '2', '0', '2']);
    expect(await recent.locator('.minirow__title').allTextContents()).toEqual(['stubborn', 'calm']);
    await page.getByRole('heading', { name: '2 words waiting for review' }).waitFor();
    await screenshot(page, 'dashboard-after-word-panel');
  });
});
