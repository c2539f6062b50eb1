import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { definePillPlaced, invokeFromPage, ok, signIn } from './flows';
import { textOutOfBoxes } from './boxes';
import { uz } from '../src/i18n/uz.ts';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

const NOTE =
  '<p>Fishing boats rocked against the old harbour wall, and a lonely gull watched the ' +
  'tide come in while the town was still asleep.</p><p>The harbour was quiet before dawn.</p>';

/** What is cut off or covered on the page, as sentences; empty when nothing is. */
function findClipping(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    // Every navigation entry and its badge in sight: nothing clips or covers its edges (probed
    // clear of the rounded corners).
    const seen = (el: Element) => {
      const box = el.getBoundingClientRect();
      const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      const edges = [
        [x, box.top + 2],
        [x, box.bottom - 2],
        [box.left + 6, y],
        [box.right - 6, y],
      ];
      return edges.every(([ex, ey]) => el.contains(document.elementFromPoint(ex, ey)));
    };
    const entries = Array.from(document.querySelectorAll('.sidebar .navbtn, .subnavbtn'));
    if (entries.length !== 12) faults.push(`${entries.length} navigation entries of 12`);
    for (const entry of entries) {
      for (const part of [entry, ...Array.from(entry.querySelectorAll('.badge'))]) {
        if (!seen(part)) faults.push(`out of sight: ${entry.textContent}`);
      }
    }
    // The notes list shows two whole rows where the window has the height, and otherwise
    // scrolls to every row.
    const rows = Array.from(document.querySelectorAll('.notelist__row'));
    let scroller = rows[0]?.parentElement ?? null;
    while (scroller && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) {
      scroller = scroller.parentElement;
    }
    if (!scroller) faults.push('the notes list does not scroll');
    else {
      const whole = () => {
        const list = scroller.getBoundingClientRect();
        return rows.filter((row) => {
          const box = row.getBoundingClientRect();
          return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
        });
      };
      if (innerHeight >= 720 && whole().length < 2)
        faults.push(`${whole().length} whole note rows`);
      const top = scroller.scrollTop;
      scroller.scrollTop = scroller.scrollHeight;
      if (!whole().includes(rows[rows.length - 1])) faults.push('the last note row out of reach');
      scroller.scrollTop = top;
    }

    const perRow = new Map<number, number>();
    for (const button of Array.from(document.querySelectorAll('.toolbar .icon-btn'))) {
      const top = Math.round(button.getBoundingClientRect().top);
      perRow.set(top, (perRow.get(top) ?? 0) + 1);
    }
    for (const [, count] of perRow) if (count < 2) faults.push('a toolbar row of one button');

    const pill = document.querySelector('.definepill[data-placed="true"]');
    if (!pill) faults.push('no Define pill');
    else {
      const box = pill.getBoundingClientRect();
      // The lines of the note's text, not the boxes of its blocks.
      const lines: DOMRect[] = [];
      const walker = document.createTreeWalker(
        document.querySelector('.tiptap')!,
        NodeFilter.SHOW_TEXT,
      );
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = document.createRange();
        text.selectNodeContents(node);
        lines.push(...Array.from(text.getClientRects()));
      }
      for (const line of lines) {
        const apart =
          line.right <= box.left ||
          line.left >= box.right ||
          line.bottom <= box.top ||
          line.top >= box.bottom;
        if (!apart && line.width > 0) faults.push('the Define pill covers text');
      }
    }
    return [...new Set(faults)];
  });
}

/** The number of rows the editor's toolbar takes. */
const toolbarRows = (page: Page) =>
  page.evaluate(
    () =>
      new Set(
        Array.from(document.querySelectorAll('.toolbar .icon-btn')).map((b) =>
          Math.round(b.getBoundingClientRect().top),
        ),
      ).size,
  );

/** Selects `word` of the open note by dragging the mouse over it. */
async function dragOver(page: Page, word: string): Promise<void> {
  const box = await page.evaluate((wanted) => {
    const walker = document.createTreeWalker(document.querySelector('.tiptap')!, 4);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const { left, right, top, height } = range.getBoundingClientRect();
      return { left, right, y: top + height / 2 };
    }
    throw new Error(`"${wanted}" is not in the note`);
  }, word);
  await page.mouse.move(box.left + 1, box.y);
  await page.mouse.down();
  await page.mouse.move(box.right - 1, box.y, { steps: 4 });
  await page.mouse.up();
}

describe('layout', () => {
  it('cuts off, covers and loses nothing from the smallest window up, in both languages and themes', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    for (let i = 1; i <= 4; i++) {
      const { status } = await invokeFromPage(page, 'notes_create', {
        input: { title: `Harbour ${i}`, contentHtml: NOTE },
      });
      expect(status).toBe(200);
    }
    const sizes = [
      [880, 560],
      [1280, 800],
      [1600, 1000],
    ] as const;
    for (const language of ['en', 'uz'] as const) {
      for (const theme of ['light', 'dark'] as const) {
        await invokeFromPage(page, 'settings_update', { patch: { theme, uiLanguage: language } });
        for (const [width, height] of sizes) {
          await page.setViewportSize({ width, height });
          await page.reload();
          await page.locator('.app[data-ready="true"]').waitFor();
          await page.locator('.notelist__open').first().click();
          await page.locator('.tiptap').waitFor();
          await page.locator('.editor__head .icon-btn').last().click();
          await page.locator('.app__panel').waitFor();
          await dragOver(page, 'lonely');
          await definePillPlaced(page);
          const where = `${width}x${height} ${language} ${theme}`;
          expect(await findClipping(page), where).toEqual([]);
          expect(await textOutOfBoxes(page, '.notelist__tools'), where).toEqual([]);
          // The editor column beside an open panel still holds the whole toolbar on one row.
          if (width >= 1280) expect(await toolbarRows(page), where).toBe(1);
          if (width !== 1280) await screenshot(page, `layout-${width}-${language}-${theme}`);
        }
        // A window that opened large and is then made as small as it goes.
        await page.setViewportSize({ width: 880, height: 560 });
        await page.keyboard.press('ArrowRight');
        await dragOver(page, 'lonely');
        await definePillPlaced(page);
        expect(await findClipping(page), `shrunk ${language} ${theme}`).toEqual([]);
      }
    }
  }, 300_000);

  it('keeps long Uzbek words inside their boxes on the dashboard, vocabulary, study and settings screens', async () => {
    world = await startWorld();
    const { page } = world;
    await signIn(page);
    // Meanings, an example and names made of the long words Uzbek builds.
    const ids: string[] = [];
    for (let i = 1; i <= 6; i++) {
      const input = {
        word: `harbour${i}`,
        translation: `mustahkamlanmaganliklaringizdan${i} bandargoh`,
        example: 'Qayiqlarimizniikkinchimarotabatekshiribchiqqanimizdan keyin qaytdik.',
        isFavorite: i % 2 === 0,
      };
      ids.push((await ok(page, 'vocabulary_save', { input })).id as string);
    }
    const folder = await ok(page, 'folders_create', { name: 'Takrorlanmaganlaringizdanjildi' });
    const deck = await ok(page, 'groups_create', { name: 'Mustahkamlanmaganliklaringiz' });
    await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: ids });
    await ok(page, 'groups_set_folder', { id: deck.id, folderId: folder.id });
    // One word in three decks, whose names fill its card's foot beside its status.
    for (const name of ['Qaytarilmaganlar', 'Unutilganlaringiz']) {
      const more = await ok(page, 'groups_create', { name });
      await ok(page, 'groups_add_words', { groupId: more.id, wordIds: [ids[5]] });
    }
    await ok(page, 'settings_update', { patch: { uiLanguage: 'uz' } });

    const faults: string[] = [];
    const look = async (where: string) => {
      // Settled layout: the screen's module, its fonts and its first answers are in.
      await page.waitForTimeout(300);
      for (const fault of await textOutOfBoxes(page)) faults.push(`${where}: ${fault}`);
    };
    const nav = (label: string) =>
      page.locator('.sidebar').getByRole('button', { name: label }).first().click();
    const game = (name: string) =>
      page
        .locator('.study-game')
        .filter({ has: page.locator('.study-game__name', { hasText: new RegExp(`^${name}$`) }) })
        .click();

    for (const [width, height] of [
      [880, 560],
      [1280, 840],
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.reload();
      await page.locator('.app[data-ready="true"]').waitFor();
      await page.locator('.dash').waitFor();
      await look(`${width} dashboard`);

      await nav(uz['vocab.nav.words']);
      await page.locator('.word-card').first().waitFor();
      await look(`${width} words`);
      // Beside an open word panel the bar of presets has the least room.
      await page.locator('.word-card__body').first().click();
      await page.locator('.word-panel').waitFor();
      await look(`${width} words beside a word`);
      await page.locator('.word-panel').getByRole('button', { name: uz['common.close'] }).click();
      await nav(uz['nav.favorites']);
      await look(`${width} favourites`);
      await nav(uz['vocab.nav.decks']);
      await page.getByText('Mustahkamlanmaganliklaringiz').first().waitFor();
      await look(`${width} decks`);
      await page.getByRole('radio', { name: uz['vocab.folders.tab'] }).check({ force: true });
      await look(`${width} folders`);
      await page.getByRole('radio', { name: uz['vocab.decks.tab.allSets'] }).check({ force: true });

      await nav(uz['nav.review']);
      await page.locator('.study-screen .flip-card').waitFor();
      await look(`${width} study`);
      await page.locator('.study-screen .flip-card').click();
      await look(`${width} study, card turned`);
      if (width === 1280) await screenshot(page, 'layout-uz-study-1280');
      for (const name of ['flashcards', 'learn', 'match', 'blast'] as const) {
        await game(uz[`study.mode.${name}`]);
        if (name === 'blast') await page.getByRole('button', { name: uz['blast.start'] }).click();
        await look(`${width} ${name}`);
        await page.keyboard.press('Escape');
      }
      await game(uz['study.mode.test']);
      for (let q = 1; q <= 6; q++) {
        await look(`${width} test question ${q}`);
        await page.getByRole('button', { name: uz['test.skip'] }).click();
      }
      await page.getByText(uz['test.result']).waitFor();
      await look(`${width} test result`);
      await page.keyboard.press('Escape');

      await page.locator('.sidebar__foot').getByRole('button').click();
      const tabs = page.getByRole('tab');
      await tabs.first().waitFor();
      for (let i = 0; i < (await tabs.count()); i++) {
        await tabs.nth(i).click();
        await look(`${width} settings, ${await tabs.nth(i).textContent()}`);
      }
    }
    expect(faults).toEqual([]);
  }, 300_000);
});
