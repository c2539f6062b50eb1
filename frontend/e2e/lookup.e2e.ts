import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { gate, screenshot, startWorld, type World } from './harness';
import { invokeFromPage, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

declare global {
  interface Window {
    enrichedWords?: unknown[];
  }
}

/** Opens the page's event stream, as the bridge does in browser mode, and collects the event. */
async function listenForEnrichment(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((ready, fail) => {
        const token = sessionStorage.getItem('pavendor.token') ?? '';
        const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
        window.enrichedWords = [];
        source.addEventListener('dictionary-enriched', (event) => {
          window.enrichedWords?.push(JSON.parse((event as MessageEvent<string>).data));
        });
        source.onopen = () => ready();
        source.onerror = () => fail(new Error('the event stream did not open'));
      }),
  );
}

const APPLE = [
  {
    word: 'apple',
    meanings: [{ partOfSpeech: 'noun', definitions: [{ definition: 'a round fruit' }] }],
  },
];

interface LookupAnswer {
  provider: string;
  fromCache: boolean;
  stale: boolean;
  entry: { uzbekSenses: { translation: string; community: boolean }[] };
}

describe('word lookup', () => {
  it('answers from the offline dictionary, then tells the page once the online answer is in', async () => {
    world = await startWorld();
    const { page, services, maker } = world;
    await signIn(page);
    services.on('freeDictionary', ({ word }) =>
      word === 'apple' ? { status: 200, body: APPLE } : { status: 404, body: {} },
    );
    maker.on('enrich', () => ({
      status: 200,
      body: { entries: { apple: [{ uzbek: 'olmacha', part_of_speech: 'noun', contributors: 3 }] } },
    }));
    await listenForEnrichment(page);

    const first = await invokeFromPage(page, 'dictionary_lookup', { word: ' Apple! ' });
    expect(first.status).toBe(200);
    const offline = first.body as LookupAnswer;
    expect(offline).toMatchObject({ provider: 'offline', fromCache: false, stale: false });
    expect(offline.entry.uzbekSenses.map((s) => s.translation)).toEqual(['olma']);

    await page.waitForFunction(() => (window.enrichedWords?.length ?? 0) > 0);
    expect(await page.evaluate(() => window.enrichedWords)).toEqual([' Apple! ']);
    const dictionaryRequests = services.requests.filter((r) => r.path.startsWith('/api/'));
    expect(dictionaryRequests.map((r) => r.path)).toEqual(['/api/v2/entries/en/apple']);
    const enrich = maker.requests.filter((r) => r.path === '/vocab/enrich');
    expect(enrich.map((r) => r.body)).toEqual([{ word: 'apple' }]);
    expect(enrich[0]?.headers.authorization).toMatch(/^Bearer \S+$/);

    // The refresh's answer is now the cached one, with the community's sense.
    const second = await invokeFromPage(page, 'dictionary_lookup', { word: 'apple' });
    expect(second.status).toBe(200);
    const cached = second.body as LookupAnswer;
    expect(cached).toMatchObject({ provider: 'freeDictionary', fromCache: true, stale: false });
    expect(cached.entry.uzbekSenses.map((s) => [s.translation, s.community])).toEqual([
      ['olma', false],
      ['olmacha', true],
    ]);
    expect(services.requests.filter((r) => r.path.startsWith('/api/'))).toHaveLength(1);
    expect(await page.evaluate(() => window.enrichedWords)).toEqual([' Apple! ']);
  });

  it('fills an open word popup in once the online answer follows the offline one', async () => {
    world = await startWorld();
    const { page, services } = world;
    await signIn(page);
    // The online answer waits until the popup shows the offline one.
    const online = gate();
    services.on('freeDictionary', async ({ word }) => {
      if (word !== 'apple') return { status: 404, body: {} };
      await online.opened;
      return { status: 200, body: APPLE };
    });
    await page.locator('.navbtn', { hasText: 'Reading' }).click();
    await page.getByRole('button', { name: 'Paste text' }).click();
    const dialog = page.getByRole('dialog', { name: 'Paste text to read' });
    await dialog.getByLabel('Paste or type the text here…').fill('An apple a day.');
    await dialog.getByRole('button', { name: 'Read' }).click();

    await page.locator('.rw[data-w="apple"]').click();
    const popup = page.getByRole('dialog', { name: 'apple' });
    await popup.getByText('olma').waitFor();
    expect(await popup.getByText('a round fruit').count()).toBe(0);

    online.open();
    await popup.getByText('a round fruit').waitFor();
    expect(await popup.getByText('olma').count()).toBe(1);
    const lookups = world.ipc.filter((r) => r.command === 'dictionary_lookup');
    expect(lookups).toHaveLength(2);
    expect(services.requests.map((r) => r.path)).toContain('/api/v2/entries/en/apple');
    await screenshot(page, 'lookup-enriched-popup');
  });
});
