import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { plan } from '../test/reviewFixture';
import { seededRandom } from '../test/seededRandom';
import { group, word } from '../test/vocabularyFixture';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { BlastGame } from './BlastGame';
import { FlashcardsGame } from './FlashcardsGame';
import { LearnGame } from './LearnGame';
import { TestGame } from './TestGame';
import { MatchGame } from './MatchGame';
import { FIRST_DOTS, FIRST_ROWS, SetPreview, SetWordList, StudySetScreen } from './StudySetScreen';

const term = (id: string, meaning: string) =>
  word(id, { word: `word ${id}`, translation: meaning });
const terms = (count: number) =>
  Array.from({ length: count }, (_, i) => term(`w${i}`, `meaning ${i}`));

let backend: ReturnType<typeof fakeBackend>;
/** Pages of `vocabulary_page`, served in order; a page answers for every call after it runs out. */
function servePages(...pages: VocabularyItem[][]) {
  backend.answer(
    'vocabulary_page',
    ...Array.from({ length: 10 }, (_, i) => () => {
      const items = pages[Math.min(i, pages.length - 1)];
      return { items, total: items.length, limit: 500, offset: 0 };
    }),
  );
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  uiStore.setState({ ...initialUiFields });
  vocabularyStore.getState().reset();
  toastStore.getState().clear();
  backend = fakeBackend();
  backend.answer('groups_list', ...Array.from({ length: 5 }, () => () => []));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setTransport(null);
});

describe('study screen', () => {
  it('shows a planned deck session with its name and waiting count, without loading words', async () => {
    const deck = group('g1', { name: 'Travel verbs' });
    vocabularyStore.setState({
      groups: [deck],
      session: plan(
        Array.from({ length: 10 }, (_, i) => `d${i}`),
        { scope: { kind: 'group', groupId: 'g1' }, scopeLabel: 'Travel verbs', dueTotal: 30 },
      ),
    });
    uiStore.setState({ view: 'review' });
    render(<StudySetScreen />);
    expect(screen.getByRole('heading', { name: 'Travel verbs' })).toBeTruthy();
    expect(screen.getByTestId('study-badge').textContent).toBe('10 words waiting');
    expect(screen.getByText('10 terms')).toBeTruthy();
    expect(backend.commands()).not.toContain('vocabulary_page');
  });

  it('counts a session of one word in the singular', () => {
    vocabularyStore.setState({
      groups: [group('g1', { name: 'Travel verbs' })],
      session: plan(['d0'], {
        scope: { kind: 'group', groupId: 'g1' },
        scopeLabel: 'Travel verbs',
        dueTotal: 1,
      }),
    });
    uiStore.setState({ view: 'review' });
    render(<StudySetScreen />);
    expect(screen.getByTestId('study-badge').textContent).toBe('1 word waiting');
    expect(screen.getByText('1 term')).toBeTruthy();
  });

  it('titles a practice selection as a review session with the practice badge', () => {
    vocabularyStore.setState({
      groups: [group('g1')],
      session: plan(['a', 'b'], {
        mode: 'practice',
        scope: { kind: 'selected', wordIds: ['a', 'b'] },
      }),
    });
    uiStore.setState({ view: 'review' });
    render(<StudySetScreen />);
    expect(screen.getByRole('heading', { name: 'Review session' })).toBeTruthy();
    expect(screen.getByTestId('study-badge').textContent).toBe('Practice');
  });

  it.each([
    ['the newest words as practice', [word('a'), word('b')], 'Practice'],
    ['an empty state when there are no words', [], null],
  ])('with nothing study-ready shows %s', async (_, newest, badge) => {
    vocabularyStore.setState({ groups: [group('g1')] });
    uiStore.setState({ view: 'review' });
    servePages([], newest);
    render(<StudySetScreen />);
    if (badge) {
      expect((await screen.findByTestId('study-badge')).textContent).toBe(badge);
    } else {
      expect(await screen.findByText('Nothing to review yet')).toBeTruthy();
      expect(screen.queryByTestId('study-badge')).toBeNull();
    }
    expect(
      backend.calls.filter((c) => c.cmd === 'vocabulary_page').map((c) => c.args.filter),
    ).toEqual([
      { studyReady: true, sort: 'dueSoonest', limit: 500, offset: 0 },
      { sort: 'recentlyAdded', limit: 500, offset: 0 },
    ]);
  });

  it('offers the games in order and opens one, giving it only words with a meaning', async () => {
    vocabularyStore.setState({ groups: [group('g1', { name: 'Deck' })] });
    uiStore.setState({ view: 'study', studySetId: 'g1' });
    servePages([term('a', 'olma'), word('bare'), term('c', 'it')]);
    render(<StudySetScreen />);
    const menu = await screen.findByRole('navigation');
    expect(
      within(menu)
        .getAllByRole('button')
        .map((b) => b.querySelector('.study-game__name')?.textContent),
    ).toEqual(['Flashcards', 'Learn', 'Test', 'Match', 'Blast']);
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
    fireEvent.click(within(menu).getByText('Flashcards'));
    expect(screen.getByText('1 of 2')).toBeTruthy();
    fireEvent.click(screen.getByText('Back to set'));
    expect(screen.getByText('Terms in this set')).toBeTruthy();
  });

  it('shows a missing deck with a way back to the decks', async () => {
    vocabularyStore.setState({ groups: [group('other')] });
    uiStore.setState({ view: 'study', studySetId: 'gone' });
    servePages([]);
    render(<StudySetScreen />);
    expect(await screen.findByText('That set is gone')).toBeTruthy();
    fireEvent.click(screen.getByText('Back to sets'));
    expect(uiStore.getState().vocabSubView).toBe('decks');
  });
});

describe('words changed from the word panel', () => {
  const deck = [term('a', 'olma'), term('b', 'non'), term('c', 'suv')];
  const planned = () => {
    const session = plan(['a', 'b', 'c'], { scope: { kind: 'group', groupId: 'g1' } });
    return {
      ...session,
      items: deck,
      cards: session.cards.map((c, i) => ({ ...c, item: deck[i] })),
    };
  };
  const sources: Array<[string, () => void]> = [
    ['a deck', () => uiStore.setState({ view: 'study', studySetId: 'g1' })],
    ['the study-ready words', () => uiStore.setState({ view: 'review' })],
    [
      'a planned session',
      () => {
        vocabularyStore.setState({ session: planned() });
        uiStore.setState({ view: 'review' });
      },
    ],
  ];
  const rows = () =>
    screen
      .getAllByRole('listitem')
      .map((row) => row.querySelector('.set-words__main')?.textContent);
  const open = async (show: () => void) => {
    const sea = group('g1', { name: 'Deck' });
    backend = fakeBackend();
    backend.answer('groups_list', ...Array.from({ length: 5 }, () => () => [sea]));
    vocabularyStore.setState({ groups: [sea] });
    servePages(deck);
    show();
    render(<StudySetScreen />);
    await screen.findAllByText('word a');
  };
  const saved = (item: VocabularyItem) => backend.answer('vocabulary_update', () => item);

  it.each(sources)(
    '%s drops a deleted word and shows an edited one, without a reload',
    async (_, show) => {
      await open(show);
      const loads = backend.commands().filter((c) => c === 'vocabulary_page').length;
      backend.answer('vocabulary_delete', () => null);
      backend.answer('tags_list', () => []);
      backend.answer('folders_list', () => []);
      backend.answer('review_due_count', () => 2);
      await act(() => vocabularyStore.getState().remove('b'));
      saved({ ...deck[2], translation: 'sharbat' });
      await act(() => vocabularyStore.getState().update('c', { translation: 'sharbat' }));

      expect(rows()).toEqual(['word aolma', 'word csharbat']);
      expect(screen.getAllByRole('button', { name: /^\d+ \/ 2$/ })).toHaveLength(2);
      if (uiStore.getState().view === 'review') {
        expect(screen.getByTestId('study-badge').textContent).toBe('2 words waiting');
      }
      expect(backend.commands().filter((c) => c === 'vocabulary_page')).toHaveLength(loads);
      // A game started now plays the set as it is.
      fireEvent.click(screen.getByText('Flashcards'));
      expect(screen.getByText('1 of 2')).toBeTruthy();
    },
  );

  it.each(sources.slice(0, 2))(
    '%s answered after a delete and an edit keeps both',
    async (_, show) => {
      const sea = group('g1', { name: 'Deck' });
      backend = fakeBackend();
      backend.answer('groups_list', ...Array.from({ length: 5 }, () => () => [sea]));
      vocabularyStore.setState({ groups: [sea] });
      const answer = deferred<void>();
      backend.answer('vocabulary_page', async () => {
        await answer.promise;
        return { items: deck, total: deck.length, limit: 500, offset: 0 };
      });
      show();
      render(<StudySetScreen />);
      await vi.waitFor(() => expect(backend.commands()).toContain('vocabulary_page'));
      backend.answer('vocabulary_delete', () => null);
      backend.answer('tags_list', () => []);
      backend.answer('folders_list', () => []);
      backend.answer('review_due_count', () => 2);
      await act(() => vocabularyStore.getState().remove('b'));
      saved({ ...deck[2], translation: 'sharbat' });
      await act(() => vocabularyStore.getState().update('c', { translation: 'sharbat' }));
      await act(async () => answer.resolve());
      await screen.findAllByText('word a');
      expect(rows()).toEqual(['word aolma', 'word csharbat']);
    },
  );

  it.each(sources)('%s lets a later copy of a starred word win', async (_, show) => {
    await open(show);
    const first = screen.getAllByRole('listitem')[0];
    saved({ ...deck[0], isFavorite: true });
    fireEvent.click(within(first).getByRole('button', { name: 'Add to favourites' }));
    await within(first).findByRole('button', { name: 'Remove from favourites' });

    saved({ ...deck[0], isFavorite: true, translation: 'nok' });
    await act(() => vocabularyStore.getState().update('a', { translation: 'nok' }));
    expect(rows()[0]).toBe('word anok');
    saved({ ...deck[0], isFavorite: false, translation: 'nok' });
    await act(() => vocabularyStore.getState().update('a', { isFavorite: false }));
    expect(within(first).getByRole('button', { name: 'Add to favourites' })).toBeTruthy();
  });

  it('keeps the place in a running game when another word is deleted, and skips its own', async () => {
    await open(sources[0][1]);
    fireEvent.click(screen.getByText('Flashcards'));
    const shown = () => document.querySelector('.flip-card')?.textContent ?? '';
    const first = shown();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('2 of 3')).toBeTruthy();
    const current = shown();
    const remove = async (text: string) => {
      backend.answer('vocabulary_delete', () => null);
      const id = deck.find((w) => text.includes(w.word))!.id;
      await act(() => vocabularyStore.getState().remove(id));
    };
    await remove(deck.map((w) => w.word).find((w) => !first.includes(w) && !current.includes(w))!);
    expect(screen.getByText('2 of 2')).toBeTruthy();
    expect(shown()).toBe(current);
    // The card on show leaves unsorted: the round ends with only the first card counted.
    await remove(current);
    expect(screen.getByText('Round complete')).toBeTruthy();
    expect(screen.getByText('1 known')).toBeTruthy();
    expect(screen.getByText('0 still learning')).toBeTruthy();
  });
});

describe('carousel', () => {
  const current = () => document.querySelector('[aria-current="true"]')?.getAttribute('aria-label');
  const drag = (dx: number) => {
    const stage = screen.getByTestId('set-preview-stage');
    fireEvent.pointerDown(stage, { clientX: 200 });
    fireEvent.pointerUp(stage, { clientX: 200 + dx });
  };

  it('moves with the arrows and keys, wrapping at both ends', () => {
    render(<SetPreview words={[word('a'), word('b'), word('c')]} />);
    expect(current()).toBe('1 / 3');
    fireEvent.click(screen.getByLabelText('Previous card'));
    expect(current()).toBe('3 / 3');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(current()).toBe('1 / 3');
    fireEvent.click(screen.getByLabelText('2 / 3'));
    expect(current()).toBe('2 / 3');
  });

  it.each([
    [-47, '1 / 3'],
    [47, '1 / 3'],
    [-48, '2 / 3'],
    [48, '3 / 3'],
  ])('a drag of %i pixels ends on card %s', (dx, card) => {
    render(<SetPreview words={[word('a'), word('b'), word('c')]} />);
    drag(dx);
    expect(current()).toBe(card);
  });

  it('turns a flipped card face up when moving on', () => {
    render(<SetPreview words={[word('a'), word('b')]} />);
    const card = () => screen.getByRole('button', { name: 'Click the card to flip it' });
    fireEvent.click(card());
    expect(card().getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByLabelText('Next card'));
    expect(card().getAttribute('aria-pressed')).toBe('false');
  });

  it('keeps one card still: buttons disabled and arrow keys ignored', () => {
    render(<SetPreview words={[word('a')]} />);
    expect((screen.getByLabelText('Next card') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(current()).toBe('1 / 1');
  });
});

describe('a large set', () => {
  const many = (count: number, prefix = 'w') =>
    Array.from({ length: count }, (_, i) => word(`${prefix}${i}`, { word: `${prefix}${i}` }));
  const rows = () => document.querySelectorAll('.set-words__row');
  const dots = () => document.querySelectorAll('.set-preview__dot');
  const current = () => document.querySelector('[aria-current="true"]')?.getAttribute('aria-label');
  /** Runs the idle chunks, each of which schedules the next once drawn. */
  const drawAll = () => {
    for (let chunk = 0; chunk < 100 && vi.getTimerCount() > 0; chunk++) {
      act(() => vi.runOnlyPendingTimers());
    }
    expect(vi.getTimerCount()).toBe(0);
  };

  it('draws the first rows at once and every row in order once the page is idle', () => {
    vi.useFakeTimers();
    render(<SetWordList words={many(1000)} onToggleFavorite={() => {}} />);
    expect(rows()).toHaveLength(FIRST_ROWS);
    drawAll();
    expect(rows()).toHaveLength(1000);
    const last = rows()[999];
    expect(last.querySelector('.set-words__n')?.textContent).toBe('1000');
    expect(last.querySelector('.set-words__word')?.textContent).toBe('w999');
  });

  it('starts a new set over but keeps the rows of a set whose favourite changed', () => {
    vi.useFakeTimers();
    const words = many(500);
    const { rerender } = render(<SetWordList words={words} onToggleFavorite={() => {}} />);
    drawAll();
    const starred = words.map((w, i) => (i === 3 ? { ...w, isFavorite: true } : w));
    rerender(<SetWordList words={starred} onToggleFavorite={() => {}} />);
    expect(rows()).toHaveLength(500);
    rerender(<SetWordList words={many(500, 'other')} onToggleFavorite={() => {}} />);
    expect(rows()).toHaveLength(FIRST_ROWS);
    drawAll();
    expect(rows()).toHaveLength(500);
  });

  it('leaves no chunk waiting once the screen is gone', () => {
    vi.useFakeTimers();
    const { unmount } = render(
      <>
        <SetPreview words={many(1000)} />
        <SetWordList words={many(1000)} onToggleFavorite={() => {}} />
      </>,
    );
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("has the current card's dot before the chunks reach it, and a dot per word after", () => {
    vi.useFakeTimers();
    render(<SetPreview words={many(1000)} />);
    expect(dots()).toHaveLength(FIRST_DOTS);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    expect(current()).toBe('1000 / 1000');
    expect(dots()[999].getAttribute('aria-current')).toBe('true');
    fireEvent.click(screen.getByLabelText('Next card'));
    expect(current()).toBe('1 / 1000');
    drawAll();
    expect(dots()).toHaveLength(1000);
    fireEvent.click(screen.getByLabelText('640 / 1000'));
    expect(current()).toBe('640 / 1000');
  });
});

describe('flashcards', () => {
  it('flips with Space and sorts by the arrow keys to a round summary', () => {
    render(<FlashcardsGame terms={terms(3)} onExit={() => {}} random={seededRandom(1)} />);
    const card = () => screen.getByRole('button', { name: 'Click the card to flip it' });
    fireEvent.keyDown(window, { key: ' ' });
    expect(card().getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('2 of 3')).toBeTruthy();
    expect(card().getAttribute('aria-pressed')).toBe('false');
    fireEvent.keyDown(window, { key: 'ArrowLeft', repeat: true });
    fireEvent.keyDown(window, { key: 'ArrowLeft', ctrlKey: true });
    expect(screen.getByText('2 of 3')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('Round complete')).toBeTruthy();
    expect(screen.getByText('2 known')).toBeTruthy();
    fireEvent.click(screen.getByText('Study the 1 left'));
    expect(screen.getByText('1 of 1')).toBeTruthy();
  });

  it('shows no second round when every card is known, and leaves on Escape', () => {
    const exit = vi.fn();
    render(<FlashcardsGame terms={terms(2)} onExit={exit} random={seededRandom(1)} />);
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('0 still learning')).toBeTruthy();
    expect(screen.queryByText(/Study the/)).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(exit).toHaveBeenCalledOnce();
  });
});

describe('match', () => {
  it('lays out twelve tiles and starts the clock only at the first click', () => {
    vi.useFakeTimers();
    render(<MatchGame terms={terms(10)} onExit={() => {}} random={seededRandom(3)} />);
    const tiles = screen.getAllByRole('button').filter((b) => b.classList.contains('match-tile'));
    expect(tiles).toHaveLength(12);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.getByTestId('match-time').textContent).toBe('0s');
    fireEvent.click(tiles[0]);
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId('match-time').textContent).toBe('3s');
  });

  it('clears a meaning then its word, and counts two words as a mistake', () => {
    const pool = [term('a', 'cat'), term('b', 'dog'), term('c', 'bird')];
    render(<MatchGame terms={pool} onExit={() => {}} random={seededRandom(3)} />);
    fireEvent.click(screen.getByText('cat'));
    fireEvent.click(screen.getByText('word a'));
    expect((screen.getByText('cat') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('word b'));
    fireEvent.click(screen.getByText('word c'));
    expect(screen.getByText('Mistakes').querySelector('strong')?.textContent).toBe('1');
    fireEvent.click(screen.getByText('dog'));
    fireEvent.click(screen.getByText('word b'));
    fireEvent.click(screen.getByText('word c'));
    fireEvent.click(screen.getByText('bird'));
    expect(screen.getByText('Board cleared')).toBeTruthy();
    expect(screen.getByText(/with 1 mistake$/)).toBeTruthy();
  });
});

describe('blast', () => {
  let now = 0;
  let frames: Array<(time: number) => void> = [];
  const runFrame = (at: number) => {
    now = at;
    const due = frames;
    frames = [];
    act(() => due.forEach((frame) => frame(now)));
  };

  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: (time: number) => void) => {
      frames.push(cb);
      return frames.length;
    });
    vi.stubGlobal('cancelAnimationFrame', () => {
      frames = [];
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  const pool = [term('a', 'cat'), term('b', 'dog'), term('c', 'bird')];
  const meaningOfFalling = () => {
    const shown = screen.getByTestId('blast-term').firstChild?.textContent;
    return pool.find((w) => w.word === shown)!.translation!;
  };

  it('scores 200 at the start of a fall and 150 halfway through a faster second one', () => {
    render(<BlastGame terms={pool} onExit={() => {}} random={seededRandom(2)} />);
    fireEvent.click(screen.getByText('Start'));
    runFrame(1000);
    fireEvent.click(screen.getByText(meaningOfFalling()));
    expect(screen.getByTestId('blast-score').textContent).toBe('200');
    runFrame(2000);
    // One hit shortens the fall from 9,000 to 8,720 ms.
    runFrame(2000 + 4360);
    expect(screen.getByTestId('blast-term').style.top).toBe('39%');
    fireEvent.click(screen.getByText(meaningOfFalling()));
    expect(screen.getByTestId('blast-score').textContent).toBe('350');
  });

  it('counts a landing as a miss and ends after three, with terms left', () => {
    render(<BlastGame terms={terms(6)} onExit={() => {}} random={seededRandom(2)} />);
    fireEvent.click(screen.getByText('Start'));
    for (const start of [0, 10_000, 20_000]) {
      runFrame(start);
      runFrame(start + 8999);
      expect(screen.queryByText('Game over')).toBeNull();
      runFrame(start + 9000);
    }
    expect(screen.getByText('Game over')).toBeTruthy();
    expect(screen.getByText('Final score 0')).toBeTruthy();
  });

  it('holds the fall while paused and resumes from the same point', () => {
    render(<BlastGame terms={pool} onExit={() => {}} random={seededRandom(2)} />);
    fireEvent.click(screen.getByText('Start'));
    runFrame(0);
    runFrame(4500);
    // The toggle names what it does; the sky says the game is paused.
    expect(screen.queryByText('Paused')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(frames).toHaveLength(0);
    expect(document.querySelector('.blast-sky__paused')?.textContent).toBe('Paused');
    expect(screen.queryByRole('button', { name: 'Pause' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    runFrame(60_000);
    runFrame(60_000 + 4499);
    expect(screen.queryByText(/Lives/)).toBeTruthy();
    expect(screen.getByTestId('blast-term').style.top).not.toBe('0%');
    runFrame(60_000 + 4500);
    expect(screen.getByTestId('blast-term').style.top).toBe('0%');
  });

  it('answers only the falling term a double click was made for', () => {
    render(<BlastGame terms={pool} onExit={() => {}} random={seededRandom(2)} />);
    fireEvent.click(screen.getByText('Start'));
    runFrame(1000);
    const right = screen.getByText(meaningOfFalling());
    fireEvent.click(right, { detail: 1 });
    // The same button now answers for the next term, which the learner never saw.
    fireEvent.click(right, { detail: 2 });
    expect(screen.getByTestId('blast-score').textContent).toBe('200');
    expect(document.querySelector('.blast-lives')?.getAttribute('aria-label')).toBe('3');
  });
});

describe('learn and test', () => {
  it('takes the first pick by digit key and brings a miss back later', () => {
    const pool = [term('a', 'cat'), term('b', 'dog'), term('c', 'bird')];
    render(<LearnGame terms={pool} onExit={() => {}} random={seededRandom(4)} />);
    expect(screen.getByText('0 of 3')).toBeTruthy();
    const options = () =>
      screen.getAllByRole('button').filter((b) => b.classList.contains('quiz-option'));
    const isRight = (button: HTMLElement) => {
      const prompt = document.querySelector('.quiz-card__prompt')!.textContent!;
      const asked = pool.find(
        (w) => prompt.includes(`“${w.word}”`) || prompt.includes(`“${w.translation}”`),
      )!;
      const text = button.textContent!;
      return text.includes(asked.word) || text.includes(asked.translation!);
    };
    const wrongIndex = options().findIndex((b) => !isRight(b));
    fireEvent.keyDown(window, { key: String(wrongIndex + 1) });
    expect(screen.getByText('Not quite')).toBeTruthy();
    fireEvent.keyDown(window, { key: '1' });
    expect(screen.getByText('Not quite')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Enter' });
    // The missed word comes back after the two others, asked the other way round.
    let answered = 0;
    while (!screen.queryByText('Learn round finished') && answered < 10) {
      const right = options().find(isRight)!;
      fireEvent.click(right);
      fireEvent.keyDown(window, { key: 'Enter' });
      answered++;
    }
    expect(answered).toBe(3);
    expect(screen.getByText('75% correct')).toBeTruthy();
    expect(screen.getByText('Practise the 1 missed')).toBeTruthy();
  });

  it('scores a test with Enter moving on and a skipped question counted wrong', () => {
    render(<TestGame terms={terms(4)} onExit={() => {}} random={seededRandom(2)} />);
    expect(screen.getByText('Question 1 of 4')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(screen.getByText('Question 2 of 4')).toBeTruthy();
    fireEvent.click(screen.getByText('Skip'));
    fireEvent.change(screen.getByPlaceholderText('Type the meaning…'), {
      target: { value: 'nothing like it' },
    });
    fireEvent.click(screen.getByText('Continue'));
    fireEvent.click(screen.getByText('Finish test'));
    expect(screen.getByText('Your result')).toBeTruthy();
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getByText('Grade F')).toBeTruthy();
    // Every missed question, the true/false one among them, names its word's own meaning.
    const review = Array.from(document.querySelectorAll('.test-review li'), (li) => li.textContent);
    expect(review).toHaveLength(4);
    for (const line of review) {
      const [, n] = /^word w(\d)/.exec(line!)!;
      expect(line).toBe(`word w${n}Correct answer: meaning ${n}`);
    }
  });

  it.each([
    ['Skip', () => fireEvent.click(screen.getByText('Skip'))],
    ['Enter', () => fireEvent.keyDown(window, { key: 'Enter' })],
  ])('ends on the result page when %s passes the last question', (_name, moveOn) => {
    render(<TestGame terms={terms(4)} onExit={() => {}} random={seededRandom(2)} />);
    for (let q = 1; q <= 4; q++) {
      expect(screen.getByText(`Question ${q} of 4`)).toBeTruthy();
      moveOn();
    }
    expect(screen.getByText('Your result')).toBeTruthy();
    expect(screen.getByText('0 of 4')).toBeTruthy();
  });
});

describe('a word deleted from the word panel during a game', () => {
  const pool = [term('a', 'cat'), term('b', 'dog'), term('c', 'bird'), term('d', 'fish')];
  const remove = async (id: string) => {
    backend.answer('vocabulary_delete', () => null);
    await act(() => vocabularyStore.getState().remove(id));
  };
  const askedIn = (text: string) =>
    pool.find((w) => text.includes(`“${w.word}”`) || text.includes(`“${w.translation}”`))!;
  const options = () =>
    screen.getAllByRole('button').filter((b) => b.classList.contains('quiz-option'));

  it('Learn moves past the question on screen, even answered, without counting it', async () => {
    render(<LearnGame terms={pool} onExit={() => {}} random={seededRandom(4)} />);
    const prompt = () => document.querySelector('.quiz-card__prompt')!.textContent!;
    const asked = askedIn(prompt());
    const wrong = options().find(
      (b) => !b.textContent!.includes(asked.translation!) && !b.textContent!.includes(asked.word),
    )!;
    fireEvent.click(wrong);
    expect(screen.getByText('Not quite')).toBeTruthy();
    await remove(asked.id);
    expect(screen.queryByText('Not quite')).toBeNull();
    expect(askedIn(prompt()).id).not.toBe(asked.id);
    // The pass keeps its question count.
    expect(screen.getByText('0 of 4')).toBeTruthy();
    for (let i = 0; i < 3; i++) {
      const now = askedIn(prompt());
      fireEvent.click(
        options().find(
          (b) => b.textContent!.includes(now.translation!) || b.textContent!.endsWith(now.word),
        )!,
      );
      fireEvent.keyDown(window, { key: 'Enter' });
    }
    expect(screen.getByText('100% correct')).toBeTruthy();
  });

  it('Test drops the question on screen and shows the next in its place', async () => {
    render(<TestGame terms={pool} onExit={() => {}} random={seededRandom(2)} />);
    expect(screen.getByText('Question 1 of 4')).toBeTruthy();
    const first = document.querySelector('.quiz-card__word')!.textContent!;
    await remove(pool.find((w) => w.word === first)!.id);
    expect(screen.getByText('Question 1 of 3')).toBeTruthy();
    expect(screen.queryByText(first)).toBeNull();
  });

  it('Match takes both tiles of the word off the board', async () => {
    render(<MatchGame terms={pool} onExit={() => {}} random={seededRandom(3)} />);
    expect(screen.getByText('4 pairs')).toBeTruthy();
    await remove('b');
    expect(screen.getByText('3 pairs')).toBeTruthy();
    expect(screen.queryByText('word b')).toBeNull();
    expect(screen.queryByText('dog')).toBeNull();
  });

  it('Blast lets the falling term go with no hit and no life lost', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 1);
    vi.stubGlobal('cancelAnimationFrame', () => {});
    try {
      render(<BlastGame terms={pool} onExit={() => {}} random={seededRandom(2)} />);
      fireEvent.click(screen.getByText('Start'));
      const falling = () => screen.getByTestId('blast-term').firstChild?.textContent;
      const first = falling();
      await remove(pool.find((w) => w.word === first)!.id);
      expect(falling()).not.toBe(first);
      expect(screen.getByTestId('blast-score').textContent).toBe('0');
      expect(document.querySelector('.blast-lives')?.getAttribute('aria-label')).toBe('3');
      expect(options().map((b) => b.textContent)).not.toContain(
        pool.find((w) => w.word === first)!.translation,
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('a double press', () => {
  /** An Enter whose input was made at `time`, on the clock of the page's presses. */
  const enterMadeAt = (time: number) => {
    const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    Object.defineProperty(event, 'timeStamp', { value: time });
    act(() => {
      window.dispatchEvent(event);
    });
  };
  const showTest = () =>
    render(<TestGame terms={terms(4)} onExit={() => {}} random={seededRandom(2)} />);
  const showCards = () =>
    render(<FlashcardsGame terms={terms(3)} onExit={() => {}} random={seededRandom(1)} />);
  const twice = (label: string) => {
    const button = screen.getByRole('button', { name: label });
    fireEvent.click(button, { detail: 1 });
    fireEvent.click(button, { detail: 2 });
  };

  it.each([
    ['Continue in a test', showTest, () => twice('Continue'), 'Question 2 of 4'],
    ['Skip in a test', showTest, () => twice('Skip'), 'Question 2 of 4'],
    [
      'Enter in a test, both made before a busy page drew the next question',
      showTest,
      () => {
        const madeAt = performance.now();
        enterMadeAt(madeAt);
        enterMadeAt(madeAt);
      },
      'Question 2 of 4',
    ],
    ['Know on a flash card', showCards, () => twice('Know'), '2 of 3'],
    ['Still learning on a flash card', showCards, () => twice('Still learning'), '2 of 3'],
    [
      'Next card in the set',
      () => render(<SetPreview words={[word('a'), word('b'), word('c')]} />),
      () => twice('Next card'),
      '2 / 3',
    ],
  ])('on %s moves on by one', (_name, show, press, expected) => {
    show();
    press();
    const at =
      document.querySelector('[aria-current="true"]')?.getAttribute('aria-label') ??
      document.querySelector('.play-frame__counter, .quiz-card > .study-hint')?.textContent;
    expect(at).toBe(expected);
  });

  it('on the last Continue shows the last question instead of finishing the test', () => {
    render(<TestGame terms={terms(4)} onExit={() => {}} random={seededRandom(2)} />);
    for (let q = 1; q <= 2; q++) fireEvent.click(screen.getByText('Continue'));
    twice('Continue');
    expect(screen.getByText('Question 4 of 4')).toBeTruthy();
    expect(screen.getByText('Finish test')).toBeTruthy();
  });
});
