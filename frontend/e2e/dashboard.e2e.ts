import { afterEach, describe, expect, it } from 'vitest';
import { startWorld, type World } from './harness';
import { hasCommand, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

describe('dashboard', () => {
  it('shows a new learner the empty dashboard, or the load failure while statistics are missing', async () => {
    world = await startWorld();
    const { page, ipc } = world;
    await signIn(page);
    const screen = page.getByRole('region', { name: 'Dashboard' });
    await screen.getByRole('heading', { name: 'Dashboard', level: 1 }).waitFor();
    expect(await screen.getByText('Ready to write?').count()).toBe(1);

    if (await hasCommand(page, 'stats_dashboard')) {
      await page.locator('.statgrid').waitFor();
      expect(await page.locator('.stat__value').allTextContents()).toEqual([
        '0',
        '0',
        '0',
        '0',
        '0',
      ]);
      expect(await page.locator('.dash__hero-card--completed').count()).toBe(1);
      expect(await page.getByText('No notes yet').count()).toBe(1);
      expect(await page.getByText('No saved words yet').count()).toBe(1);
      expect(await page.getByText('Recent lookups').count()).toBe(0);
      if (await hasCommand(page, 'stats_daily')) {
        expect(await page.locator('.chart__bar[data-empty="true"]').count()).toBe(14);
        expect(await page.getByText('Active 0 of the last 7 days').count()).toBe(1);
      }
    } else {
      // Until the statistics commands exist: the load notice with its retry, the head usable.
      const notice = page.locator('.notice');
      await notice.waitFor();
      expect(await page.locator('.statgrid').count()).toBe(0);
      expect(await page.locator('.screen__loading').count()).toBe(0);
      const asked = () => ipc.filter((r) => r.command === 'stats_dashboard').length;
      const before = asked();
      await notice.getByRole('button', { name: 'Try again' }).click();
      await expect.poll(asked).toBe(before + 1);
      expect(ipc.filter((r) => r.command === 'stats_daily')).toHaveLength(1);
    }
    await screen.getByRole('button', { name: 'New note' }).click();
    await expect.poll(() => ipc.some((r) => r.command === 'notes_create')).toBe(true);
  });
});
