import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startWorld, type World } from './harness';
import { signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

const activeRow = (page: Page) =>
  page.locator('.palette__row[data-active="true"]').getAttribute('id');

describe('command palette', () => {
  it('opens on Ctrl+K, wraps with the arrows and closes on Escape', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);

    await page.keyboard.press('Control+k');
    const input = page.getByRole('combobox', { name: 'Type a command or search…' });
    await input.waitFor();
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.getByRole('dialog', { name: 'Search' }).count()).toBe(1);
    expect(await activeRow(page)).toBe('cmd-new');

    await page.keyboard.press('ArrowUp');
    expect(await activeRow(page)).toBe('cmd-settings');
    await page.keyboard.press('ArrowDown');
    expect(await activeRow(page)).toBe('cmd-new');
    await page.keyboard.press('ArrowDown');
    expect(await activeRow(page)).toBe('cmd-new-listening');
    expect(await input.getAttribute('aria-activedescendant')).toBe('cmd-new-listening');

    // The shortcut again keeps it open with its text; the browser's own Ctrl+K never runs.
    await page.keyboard.press('ArrowUp');
    await input.fill('a');
    await page.keyboard.press('Control+k');
    expect(await input.inputValue()).toBe('a');
    expect(await activeRow(page)).toBe('cmd-lookup');
    await page.keyboard.press('ArrowUp');
    expect(await activeRow(page)).toBe('cmd-favorites');

    await page.keyboard.press('Escape');
    await page.locator('.palette').waitFor({ state: 'detached' });

    // Opening again starts empty on the first row; Ctrl+F opens it too.
    await page.keyboard.press('Control+f');
    await input.waitFor();
    expect(await input.inputValue()).toBe('');
    expect(await activeRow(page)).toBe('cmd-new');
  });

  it('runs the active row on Enter and closes on a press beside the dialog', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);

    await page.keyboard.press('Control+k');
    await page.locator('.palette__input').fill('sett');
    await expect.poll(() => activeRow(page)).toBe('cmd-lookup');
    await page.keyboard.press('ArrowUp');
    expect(await activeRow(page)).toBe('cmd-settings');
    await page.keyboard.press('Enter');
    await page.getByRole('tablist', { name: 'Settings' }).waitFor();
    expect(await page.locator('.palette').count()).toBe(0);

    await page.keyboard.press('Control+k');
    await page.locator('.palette').waitFor();
    await page.mouse.click(10, 790);
    await page.locator('.palette').waitFor({ state: 'detached' });
  });

  it('keeps Tab inside the dialog and gives the focus back to the note on Escape', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    await page.getByRole('button', { name: 'New note', exact: true }).first().click();
    const title = page.getByRole('textbox', { name: 'Note title' });
    await title.fill('Tide');
    await title.press('Enter');
    await page.keyboard.type('The tide');

    await page.keyboard.press('Control+k');
    const input = page.locator('.palette__input');
    await input.waitFor();
    for (const key of ['Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await input.evaluate((el) => el === document.activeElement), key).toBe(true);
    }
    await page.keyboard.press('Escape');
    await page.locator('.palette').waitFor({ state: 'detached' });
    // Typing goes on where it stopped.
    await page.keyboard.type(' rose');
    await expect.poll(() => page.locator('.tiptap').textContent()).toBe('The tide rose');
  });
});
