import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, startWorld, type World } from './harness';
import { invokeFromPage, ok, reviewDeck, signIn } from './flows';

let world: World | null = null;
afterEach(async () => {
  await world?.close();
  world = null;
});

async function workspace(colorScheme: 'light' | 'dark' = 'light'): Promise<Page> {
  world = await startWorld({ colorScheme });
  await signIn(world.page);
  return world.page;
}

const nameOf = (i: number) => `term${String(i).padStart(2, '0')}`;
const meaningOf = (i: number) => `manosi ${String(i).padStart(2, '0')}`;
const meaningByWord = new Map(
  Array.from({ length: 30 }, (_, i) => [nameOf(i + 1), meaningOf(i + 1)] as const),
);

/** A deck of `count` new (so study-ready) words with distinct meanings. */
async function deckOf(page: Page, name: string, count: number): Promise<void> {
  const ids: string[] = [];
  for (let i = 1; i <= count; i++) {
    ids.push(
      (await ok(page, 'vocabulary_save', { input: { word: nameOf(i), translation: meaningOf(i) } }))
        .id as string,
    );
  }
  const deck = await ok(page, 'groups_create', { name });
  await ok(page, 'groups_add_words', { groupId: deck.id, wordIds: ids });
}

/** A deck of `count` new words, reviewed from the study decks after a reload. */
async function reviewNewDeck(page: Page, name: string, count: number): Promise<void> {
  await deckOf(page, name, count);
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await reviewDeck(page, name);
}

const currentDot = (page: Page) =>
  page.locator('.set-preview__dot[aria-current="true"]').getAttribute('aria-label');

async function dragCard(page: Page, dx: number): Promise<void> {
  const box = (await page.locator('.set-preview__stage .flip-card').boundingBox())!;
  const y = box.y + box.height / 2;
  const x = box.x + box.width / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y, { steps: 4 });
  await page.mouse.up();
}

const gameButton = (page: Page, name: string) =>
  page
    .locator('.study-game')
    .filter({ has: page.locator('.study-game__name', { hasText: new RegExp(`^${name}$`) }) });

describe('the study screen', () => {
  it('opens a planned deck session, moves through its cards and plays flashcards', async () => {
    const page = await workspace();
    await ok(page, 'settings_update', { patch: { reviewSessionSize: 10 } });
    await deckOf(page, 'Harbour words', 30);
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();

    await reviewDeck(page, 'Harbour words');
    expect(await page.locator('.study-title').textContent()).toBe('Harbour words');
    expect(await page.getByTestId('study-badge').textContent()).toBe('10 words waiting');
    expect(await page.locator('.set-words__row').count()).toBe(10);

    const due = (await invokeFromPage(page, 'review_due_count')).body;
    await expect
      .poll(() =>
        page
          .locator('.subnavbtn')
          .filter({ has: page.locator('.navbtn__label', { hasText: /^Review$/ }) })
          .locator('.badge')
          .textContent(),
      )
      .toBe(String(due));

    expect(await currentDot(page)).toBe('1 / 10');
    await page.getByRole('button', { name: 'Next card' }).click();
    expect(await currentDot(page)).toBe('2 / 10');
    await page.getByRole('button', { name: 'Previous card' }).click();
    await page.getByRole('button', { name: 'Previous card' }).click();
    expect(await currentDot(page)).toBe('10 / 10');
    await dragCard(page, -47);
    expect(await currentDot(page)).toBe('10 / 10');
    await dragCard(page, -48);
    expect(await currentDot(page)).toBe('1 / 10');
    await screenshot(page, 'study-screen-light');

    await gameButton(page, 'Flashcards').click();
    await page.getByText('1 of 10').waitFor();
    await page.keyboard.press('Space');
    expect(await page.locator('.flip-card').getAttribute('aria-pressed')).toBe('true');
    await screenshot(page, 'study-flashcards-light');
    for (let i = 0; i < 10; i++) await page.keyboard.press(i < 7 ? 'ArrowRight' : 'ArrowLeft');
    await page.getByText('Round complete').waitFor();
    expect(await page.getByText('7 known').count()).toBe(1);
    expect(await page.getByText('3 still learning').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.getByText('Terms in this set').waitFor();
  });

  it('plays a whole match board and a test round to their results', async () => {
    const page = await workspace();
    await reviewNewDeck(page, 'Coast', 5);

    await gameButton(page, 'Match').click();
    expect(await page.getByTestId('match-time').textContent()).toBe('0s');
    await screenshot(page, 'study-match-light');
    for (let i = 1; i <= 5; i++) {
      await page.locator('.match-tile[data-kind="word"]', { hasText: nameOf(i) }).click();
      await page.locator('.match-tile[data-kind="meaning"]', { hasText: meaningOf(i) }).click();
    }
    await page.getByText('Board cleared').waitFor();
    expect(await page.getByText(/with 0 mistakes/).count()).toBe(1);
    await page.getByRole('button', { name: 'Back to set' }).last().click();

    await gameButton(page, 'Test').click();
    for (let q = 1; q <= 5; q++) {
      await page.getByText(`Question ${q} of 5`).waitFor();
      const card = page.locator('.quiz-card');
      if (await card.getByText('Choose the correct answer').count()) {
        const word = (await card.locator('.quiz-card__word').textContent())!;
        await card.locator('.quiz-option', { hasText: meaningByWord.get(word)! }).click();
      } else if (await card.getByText('True or false?').count()) {
        const text = (await card.locator('.quiz-card__prompt').textContent())!;
        const [, word, shown] = /“(.+)” means “(.+)”\./.exec(text)!;
        await card
          .getByRole('button', { name: meaningByWord.get(word) === shown ? 'True' : 'False' })
          .click();
      } else {
        const text = (await card.locator('.quiz-card__prompt').textContent())!;
        const [, word] = /“(.+)”/.exec(text)!;
        await card.getByRole('textbox').fill(`The ${meaningByWord.get(word)!.toUpperCase()}!`);
      }
      if (q === 1) await screenshot(page, 'study-test-light');
      await card.getByRole('button', { name: q === 5 ? 'Finish test' : 'Continue' }).click();
    }
    await page.getByText('Your result').waitFor();
    expect(await page.locator('.test-percent').textContent()).toBe('100%');
    expect(await page.getByText('Grade A').count()).toBe(1);
  });

  it('shows the result page after every test question was skipped', async () => {
    const page = await workspace();
    await reviewNewDeck(page, 'Skipped', 12);

    await gameButton(page, 'Test').click();
    let trueFalse = 0;
    for (let q = 1; q <= 10; q++) {
      await page.getByText(`Question ${q} of 10`).waitFor();
      trueFalse += await page.locator('.quiz-card').getByText('True or false?').count();
      await page.locator('.quiz-card').getByRole('button', { name: 'Skip' }).click();
    }
    expect(trueFalse).toBe(3);
    await page.getByText('Your result').waitFor();
    expect(await page.locator('.test-percent').textContent()).toBe('0%');
    expect(await page.getByText('0 of 10').count()).toBe(1);
    // Every question names its right answer, the true/false ones as much as the others.
    const review = await page.locator('.test-review li').allTextContents();
    expect(review).toHaveLength(10);
    expect(review).toEqual(
      review.map((line) => {
        const word = /^term\d\d/.exec(line)![0];
        return `${word}Correct answer: ${meaningByWord.get(word)}`;
      }),
    );
    await screenshot(page, 'study-test-skipped-light');

    await page.getByRole('button', { name: 'Retake test' }).click();
    for (let q = 1; q <= 9; q++) {
      await page.getByText(`Question ${q} of 10`).waitFor();
      await page.locator('.quiz-card').getByRole('button', { name: 'Skip' }).click();
    }
    await page.getByRole('button', { name: 'Finish test' }).click();
    await page.getByText('Your result').waitFor();
    expect(await page.getByText('Grade F').count()).toBe(1);
  });

  it('takes a double click as one press: one card or question on, none skipped unseen', async () => {
    const page = await workspace();
    await reviewNewDeck(page, 'Hurried', 5);
    await page.getByRole('button', { name: 'Next card' }).dblclick();
    await expect.poll(() => currentDot(page)).toBe('2 / 5');

    // The game's opening double click answers nothing in it either.
    await gameButton(page, 'Flashcards').dblclick();
    await page.getByText('1 of 5').waitFor();
    await page.getByRole('button', { name: 'Know' }).dblclick();
    await expect.poll(() => page.locator('.play-frame__counter').textContent()).toBe('2 of 5');
    await page.keyboard.press('Escape');

    await gameButton(page, 'Test').dblclick();
    const card = page.locator('.quiz-card');
    const asked = () => card.locator('.study-hint').first().textContent();
    for (let q = 1; q <= 4; q++) {
      await expect.poll(asked).toBe(`Question ${q} of 5`);
      expect(await card.locator('[aria-pressed="true"]').count()).toBe(0);
      await card.getByRole('button', { name: 'Continue' }).dblclick();
    }
    await expect.poll(asked).toBe('Question 5 of 5');
    await card.getByRole('button', { name: 'Finish test' }).dblclick();
    await page.getByText('Your result').waitFor();
    expect(await page.getByText('0 of 5').count()).toBe(1);
  });

  it('stops the flip and the match shake once the learner turns reduced motion on', async () => {
    const page = await workspace();
    await reviewNewDeck(page, 'Still', 4);
    // The system does not ask for reduced motion; only the program's own setting will.
    expect(await page.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches)).toBe(
      false,
    );
    const flip = () =>
      page.locator('.set-preview__stage .flip-card__inner').evaluate((el) => {
        return getComputedStyle(el).transitionDuration;
      });
    // The faces swap halfway through the turn, on the same scale.
    const swap = () =>
      page.locator('.set-preview__stage .flip-card__front').evaluate((el) => {
        return getComputedStyle(el).transitionDelay;
      });
    expect(await flip()).toBe('0.45s');
    expect(await swap()).toBe('0.225s');

    await page.locator('.sidebar__foot').getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('switch', { name: 'Reduce motion' }).click();
    await expect.poll(() => page.locator('html').getAttribute('data-reduce-motion')).toBe('true');
    await reviewDeck(page, 'Still');
    expect(await flip()).toBe('0s');
    expect(await swap()).toBe('0s');

    await gameButton(page, 'Match').click();
    // A wrong pair is marked for less than half a second: its look is read as it is marked.
    await page.evaluate(() => {
      const seen: string[] = [];
      Object.assign(window, { shakes: seen });
      new MutationObserver(() => {
        document.querySelectorAll('.match-tile.is-wrong').forEach((tile) => {
          seen.push(getComputedStyle(tile).animationDuration);
        });
      }).observe(document.body, { subtree: true, attributeFilter: ['class'] });
    });
    const words = page.locator('.match-tile[data-kind="word"]');
    await words.nth(0).click();
    await words.nth(1).click();
    const shakes = () => page.evaluate(() => (window as unknown as { shakes: string[] }).shakes);
    await expect.poll(async () => (await shakes()).length).toBeGreaterThan(0);
    expect(new Set(await shakes())).toEqual(new Set(['0s']));
  });

  it('keeps the dots of a large library to a strip that follows the current card', async () => {
    const page = await workspace();
    for (let i = 1; i <= 300; i++) {
      await ok(page, 'vocabulary_save', { input: { word: `word${i}`, translation: `so‘z ${i}` } });
    }
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page
      .locator('.subnavbtn')
      .filter({ has: page.locator('.navbtn__label', { hasText: /^Review$/ }) })
      .click();
    await page.locator('.set-preview__dot').nth(299).waitFor({ state: 'attached' });

    // The card's buttons stay beside the card, not beside a block of 300 dots.
    const card = (await page.locator('.set-preview__stage .flip-card').boundingBox())!;
    const next = page.getByRole('button', { name: 'Next card' });
    expect((await next.boundingBox())!.y - (card.y + card.height)).toBeLessThan(60);
    const strip = page.locator('.set-preview__dots');
    expect((await strip.boundingBox())!.height).toBeLessThan(60);

    // Back from the first card to the last: its dot comes into sight in the strip, and the page
    // itself does not move.
    const inSight = () =>
      strip.evaluate((el) => {
        const dot = el.querySelector('[aria-current="true"]')!.getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return dot.top >= box.top && dot.bottom <= box.bottom;
      });
    const pageTop = () => next.evaluate((el) => el.getBoundingClientRect().top);
    const before = await pageTop();
    await page.getByRole('button', { name: 'Previous card' }).click();
    expect(await currentDot(page)).toBe('300 / 300');
    expect(await inSight()).toBe(true);
    await next.click();
    expect(await currentDot(page)).toBe('1 / 300');
    expect(await inSight()).toBe(true);
    expect(await pageTop()).toBe(before);

    // From the keyboard the strip is one stop: the focus follows the current card's dot, and Tab
    // leaves the strip.
    await page.locator('.set-preview__dot[aria-current="true"]').focus();
    await page.keyboard.press('ArrowRight');
    expect(await currentDot(page)).toBe('2 / 300');
    const focused = () =>
      page.evaluate(() => ({
        label: document.activeElement?.getAttribute('aria-label'),
        inStrip: !!document.activeElement?.closest('.set-preview__dots'),
      }));
    expect(await focused()).toEqual({ label: '2 / 300', inStrip: true });
    await page.keyboard.press('Tab');
    expect((await focused()).inStrip).toBe(false);
    await screenshot(page, 'study-large-library');
  });

  it('follows words deleted or edited from its own word panel, in a deck and in the review', async () => {
    const page = await workspace();
    await deckOf(page, 'Pier', 4);
    await page.reload();
    await page.locator('.app[data-ready="true"]').waitFor();
    await page.getByRole('button', { name: 'Study decks' }).click();
    await page.getByRole('listitem', { name: 'Pier' }).locator('.deck-card__name').click();
    await page.locator('.set-words__word').first().waitFor();
    const rows = () => page.locator('.set-words__row .set-words__main').allTextContents();
    const fromPanel = async (word: string, action: 'Edit' | 'Delete', meaning?: string) => {
      await page.locator('.set-words__word', { hasText: word }).click();
      await page.locator('.word-panel').getByRole('button', { name: action }).click();
      if (action === 'Delete') {
        await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
        return;
      }
      const form = page.getByRole('dialog', { name: 'Edit' });
      await form.getByLabel('Translation').fill(meaning!);
      await form.getByRole('button', { name: 'Save' }).click();
      await form.waitFor({ state: 'detached' });
    };

    await fromPanel('term02', 'Edit', 'yangi manosi');
    await fromPanel('term03', 'Delete');
    await expect.poll(rows).toEqual(['term04manosi 04', 'term02yangi manosi', 'term01manosi 01']);
    await expect.poll(() => page.locator('.study-meta').textContent()).toContain('3 terms');
    expect(await page.locator('.set-preview__dot').count()).toBe(3);
    await gameButton(page, 'Flashcards').click();
    await page.getByText('1 of 3').waitFor();
    const backs: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Space');
      backs.push((await page.locator('.flip-card__back').first().textContent()) ?? '');
      await page.keyboard.press('ArrowRight');
    }
    expect(backs.sort()).toEqual(['manosi 01', 'manosi 04', 'yangi manosi']);
    await page.getByRole('button', { name: 'Back to set' }).first().click();

    // The review of every study-ready word: its waiting count follows the delete.
    // The sidebar's button is named with its badge too.
    await page
      .locator('.subnavbtn')
      .filter({ has: page.locator('.navbtn__label', { hasText: /^Review$/ }) })
      .click();
    await expect.poll(() => page.getByTestId('study-badge').textContent()).toBe('3 words waiting');
    await fromPanel('term04', 'Delete');
    await expect.poll(() => page.getByTestId('study-badge').textContent()).toBe('2 words waiting');
    expect((await rows()).sort()).toEqual(['term01manosi 01', 'term02yangi manosi']);
    await screenshot(page, 'study-follows-word-panel');
  });

  it('says there is nothing to review without words', async () => {
    const page = await workspace('dark');
    await page.getByRole('button', { name: 'Review', exact: true }).click();
    await page.getByText('Nothing to review yet').waitFor();
    await screenshot(page, 'study-empty-dark');
  });

  it('shows the screen and every game in the dark theme', async () => {
    const page = await workspace('dark');
    await reviewNewDeck(page, 'Night', 4);
    await screenshot(page, 'study-screen-dark');
    for (const game of ['Flashcards', 'Learn', 'Test', 'Match', 'Blast']) {
      await gameButton(page, game).click();
      if (game === 'Blast') await page.getByRole('button', { name: 'Start' }).click();
      await screenshot(page, `study-${game.toLowerCase()}-dark`);
      await page.getByRole('button', { name: 'Back to set' }).first().click();
      await page.getByText('Terms in this set').waitFor();
    }
  });
});
