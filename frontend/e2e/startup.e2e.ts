import { afterEach, describe, expect, it } from 'vitest';
import { startWorld, type IpcRecord, type World } from './harness';
import { hasCommand, invokeFromPage, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

const first = (ipc: IpcRecord[], command: string) => {
  const record = ipc.find((r) => r.command === command);
  if (!record) throw new Error(`${command} was never sent; sent: ${ipc.map((r) => r.command)}`);
  return record;
};

async function settled(ipc: IpcRecord[], commands: string[]): Promise<void> {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (commands.every((c) => ipc.some((r) => r.command === c && r.endedAt !== null))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`not all of ${commands} finished; sent: ${ipc.map((r) => r.command)}`);
}

describe('start-up', () => {
  it('asks for the session and the settings together, then the three lists', async () => {
    world = await startWorld({ open: false });
    const { page, ipc } = world;
    await page.goto(world.backend.url);
    await page.locator('.auth__card').waitFor();
    await settled(ipc, [
      'auth_status',
      'settings_get',
      'notes_list',
      'vocabulary_page',
      'tags_list',
    ]);

    expect(new Set(ipc.slice(0, 2).map((r) => r.command))).toEqual(
      new Set(['auth_status', 'settings_get']),
    );
    const settings = first(ipc, 'settings_get');
    const lists = ['notes_list', 'vocabulary_page', 'tags_list'].map((c) => first(ipc, c));
    expect(new Set(ipc.slice(2, 5).map((r) => r.command))).toEqual(
      new Set(['notes_list', 'vocabulary_page', 'tags_list']),
    );
    for (const list of lists) expect(list.startedAt).toBeGreaterThanOrEqual(settings.endedAt!);
    // The three go out together: none waits for another's answer.
    const lastStart = Math.max(...lists.map((l) => l.startedAt));
    const firstEnd = Math.min(...lists.map((l) => l.endedAt!));
    expect(lastStart).toBeLessThanOrEqual(firstEnd);

    // A note is opened only when there is one: the signed-out database has none yet.
    expect(first(ipc, 'notes_list').status).toBe(200);
    expect(ipc.some((r) => r.command === 'notes_get')).toBe(false);
    // Groups load with the sidebar, which the signed-out screen does not draw.
    expect(ipc.some((r) => r.command === 'groups_list')).toBe(false);

    // With a note, it is opened after the list has answered.
    const created = await invokeFromPage(page, 'notes_create', { input: { title: 'First' } });
    expect(created.status).toBe(200);
    ipc.length = 0;
    await page.reload();
    await page.locator('.auth__card').waitFor();
    await settled(ipc, ['notes_list', 'notes_get']);
    const get = first(ipc, 'notes_get');
    expect(get.status).toBe(200);
    expect(get.startedAt).toBeGreaterThanOrEqual(first(ipc, 'notes_list').endedAt!);
  });

  it('shows the busy indicator until the session answer arrives', async () => {
    world = await startWorld({ open: false });
    const { page } = world;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route('**/ipc/auth_status', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(world.backend.url);
    await page.locator('.app-booting[aria-busy="true"]').waitFor();
    expect(await page.locator('.auth__card').count()).toBe(0);
    release();
    await page.locator('.auth__card').waitFor();
    expect(await page.locator('.app-booting').count()).toBe(0);
  });

  it('reloads the account data after signing in before it shows the workspace', async () => {
    world = await startWorld();
    const { page, ipc } = world;
    await page.locator('.auth__card').waitFor();
    expect(await hasCommand(page, 'auth_login'), 'auth_login is registered').toBe(true);
    await settled(ipc, ['notes_list', 'vocabulary_page', 'tags_list']);
    const before = ipc.length;

    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let reloading = false;
    await page.route('**/ipc/settings_get', async (route) => {
      reloading = true;
      await held;
      await route.continue();
    });
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('secret');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect.poll(() => reloading).toBe(true);
    // Signed in on the back end, but the form stays, busy, until the reload is done.
    await page.waitForTimeout(300);
    expect(await page.locator('.app').count()).toBe(0);
    expect(await page.locator('.auth__card button[type="submit"]').getAttribute('aria-busy')).toBe(
      'true',
    );
    release();
    await page.locator('.app[data-ready="true"]').waitFor();

    const after = ipc.slice(before).map((r) => r.command);
    expect(after[0]).toBe('auth_login');
    expect(after.indexOf('settings_get')).toBeGreaterThan(0);
    for (const c of ['notes_list', 'vocabulary_page', 'tags_list', 'groups_list']) {
      expect(after.indexOf(c)).toBeGreaterThan(after.indexOf('settings_get'));
    }
    // The sign-in reload opens no note.
    expect(after).not.toContain('notes_get');
  });
});

describe('signing out', () => {
  it('returns to the sign-in screen', async () => {
    world = await startWorld();
    const { page } = world;
    await page.locator('.auth__card').waitFor();
    expect(await hasCommand(page, 'auth_login'), 'auth_login is registered').toBe(true);
    await signIn(page);
    await page.getByRole('button', { name: 'Settings' }).click();
    const signOut = page.getByRole('button', { name: 'Sign out' });
    await signOut.waitFor({ timeout: 20_000 });
    await signOut.click();
    await page.locator('.auth__card').waitFor();
    await expect.poll(() => page.getByRole('heading', { name: 'Welcome back' }).count()).toBe(1);
    // Fresh form: empty fields, sign-in mode.
    expect(await page.getByLabel('Email').inputValue()).toBe('');
    // A reload stays signed out.
    await page.reload();
    await page.locator('.auth__card').waitFor();
  });
});
