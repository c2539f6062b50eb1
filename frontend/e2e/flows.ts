import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import type { World } from './harness';
import type { Editor } from '@tiptap/core';

/** Calls a back-end command with the page's own session token; resolves with status and body. */
export async function invokeFromPage(
  page: Page,
  command: string,
  args: Record<string, unknown> = {},
): Promise<{ status: number; body: unknown }> {
  return page.evaluate(
    async ({ command, args }) => {
      const token = sessionStorage.getItem('pavendor.token') ?? '';
      const response = await fetch(`/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      let body: unknown = text;
      try {
        body = JSON.parse(text);
      } catch {
        // Plain-text rejection.
      }
      return { status: response.status, body };
    },
    { command, args },
  );
}

/** False when the back end rejects the command name itself. */
export async function hasCommand(page: Page, command: string): Promise<boolean> {
  const { body } = await invokeFromPage(page, command, {});
  return !(typeof body === 'string' && body.includes('not found') && body.includes(command));
}

export async function fillSignIn(page: Page, email: string, password: string): Promise<void> {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
}

/** Signs in through the form and waits for the workspace. */
export async function signIn(
  page: Page,
  email = 'ada@example.com',
  password = 'correct horse',
): Promise<void> {
  await page.locator('.auth__card').waitFor();
  await fillSignIn(page, email, password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.locator('.app[data-ready="true"]').waitFor();
}

/** Opens a second tab of the same served program, signed in through the shared session. */
export async function secondTab(world: World): Promise<Page> {
  const other = await world.browser.context.newPage();
  await other.goto(world.backend.url);
  await other.locator('.app[data-ready="true"]').waitFor();
  return other;
}

/** Calls a command that must succeed; resolves with its answer. */
export async function ok(
  page: Page,
  command: string,
  args: Record<string, unknown> = {},
): Promise<Record<string, unknown>> {
  const { status, body } = await invokeFromPage(page, command, args);
  expect(status, `${command}: ${JSON.stringify(body)}`).toBe(200);
  return body as Record<string, unknown>;
}

/** Shows a view through the page's own navigation event. */
export async function navigate(page: Page, view: string): Promise<void> {
  await page.evaluate(
    (detail) => window.dispatchEvent(new CustomEvent('navigate-view', { detail })),
    view,
  );
}

/** Opens the settings screen on its Data tab. */
export async function openDataTab(page: Page): Promise<void> {
  await navigate(page, 'settings');
  await page.getByRole('tab', { name: 'Data', exact: true }).click();
}

/** Starts the review of the deck `name` from the study decks and waits for the study screen. */
export async function reviewDeck(page: Page, name: string): Promise<void> {
  await page.getByRole('button', { name: 'Study decks' }).click();
  const deck = page.getByRole('listitem', { name });
  await deck.getByRole('button', { name: 'Review due' }).click();
  await page.locator('.study-screen').waitFor();
}

/**
 * Selects the first occurrence of `text` in the open note (or in its part `within` selects), once
 * the editor has taken it. The editor reads a DOM selection on selectionchange; a redraw before
 * that (the spell checker's first marks, say) puts its own selection back, so the selection is
 * made again until it holds.
 */
export async function selectText(page: Page, text: string, within = '.tiptap'): Promise<void> {
  const problem = await page.evaluate(
    async ([wanted, scope]) => {
      const root = window.document.querySelector<HTMLElement & { editor?: Editor }>('.tiptap')!;
      const select = () => {
        const walker = window.document.createTreeWalker(
          window.document.querySelector(scope)!,
          NodeFilter.SHOW_TEXT,
        );
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent!.indexOf(wanted);
          if (at < 0) continue;
          const range = window.document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + wanted.length);
          const selection = window.getSelection()!;
          selection.removeAllRanges();
          selection.addRange(range);
          return true;
        }
        return false;
      };
      let report = '';
      for (let attempt = 0; attempt < 5; attempt++) {
        root.focus();
        if (!select()) return `"${wanted}" is not in the document`;
        // The selectionchange event comes before the next frame.
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const held = window.getSelection()?.toString() ?? '';
        const state = root.editor?.state;
        const taken = state ? state.doc.textBetween(state.selection.from, state.selection.to) : '';
        if (window.document.activeElement === root && held === wanted && taken === wanted)
          return null;
        const focus = window.document.activeElement?.className ?? 'nothing';
        report = `the focus is on ${focus}, the page selects "${held}", the editor "${taken}"`;
      }
      return `the selection of "${wanted}" did not hold: ${report}`;
    },
    [text, within] as const,
  );
  if (problem) throw new Error(problem);
}

/** Waits for the Define pill to be placed; a wait that runs out says what the page held instead. */
export async function definePillPlaced(page: Page): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(() => {
        const pill = window.document.querySelector<HTMLElement>('.definepill');
        if (pill?.dataset.placed === 'true') return 'placed';
        const focus = window.document.activeElement?.className ?? 'nothing';
        const held = window.getSelection()?.toString() ?? '';
        const fault = window.document.querySelector('.app__content-error')
          ? ', a screen fault'
          : '';
        return `${pill ? 'an unplaced pill' : 'no pill'}, the focus on ${focus}, the page selecting "${held}"${fault}`;
      }),
    )
    .toBe('placed');
}

/** The public dictionary's answer for "kittiwake", as its fake serves it. */
export const KITTIWAKE = [
  {
    word: 'kittiwake',
    phonetic: '/\u02c8k\u026atiwe\u026ak/',
    phonetics: [{ text: '/\u02c8k\u026atiwe\u026ak/', audio: '' }],
    meanings: [
      {
        partOfSpeech: 'noun',
        definitions: [{ definition: 'A seabird with long wings.', synonyms: [], antonyms: [] }],
        synonyms: [],
        antonyms: [],
      },
    ],
  },
];

/** Makes the online dictionary know "kittiwake", which the offline one does not, and find no
 * other word. */
export function dictionaryKnowsKittiwake(world: World): void {
  world.services.on('freeDictionary', ({ word }) =>
    word === 'kittiwake'
      ? { status: 200, body: KITTIWAKE }
      : { status: 404, body: { title: 'No Definitions Found' } },
  );
}
