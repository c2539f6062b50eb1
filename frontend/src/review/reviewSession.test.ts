import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge';
import { resetSettingsStoreForTests, settingsStore } from '../stores/settingsStore';
import { toastStore } from '../stores/toastStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { card, exercise, plan, submitResult } from '../test/reviewFixture';
import { word } from '../test/vocabularyFixture';
import { insertRetryCard, type ReviewPlan, type ReviewScope } from './reviewSession';

const store = () => vocabularyStore.getState();
const toasts = () => toastStore.getState().toasts;
const wrong = (id: string, guided = false) =>
  submitResult(id, {
    evaluation: 'incorrect',
    requeue: !guided,
    retryExercise: guided ? null : exercise(id, { guided: true }),
  });
const input = (wordId: string) => ({
  attemptId: `try-${wordId}`,
  wordId,
  mode: 'scheduled' as const,
  exerciseType: 'activeRecall',
  answer: 'x',
});

let backend: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsStoreForTests();
  store().reset();
  toastStore.getState().clear();
  backend = fakeBackend();
});
afterEach(() => {
  vi.useRealTimers();
  store().reset();
  setTransport(null);
});

describe('startReview', () => {
  it('asks for a scheduled session of the settings size from local midnight, in options only', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 14, 17, 45, 12, 345));
    settingsStore.setState((s) => ({ settings: { ...s.settings, reviewSessionSize: 25 } }));
    backend.answer('review_session', () => plan(['a']));

    await store().startReview();

    expect(backend.calls).toEqual([
      {
        cmd: 'review_session',
        args: {
          options: {
            mode: 'scheduled',
            limit: 25,
            dayStart: new Date(2026, 2, 14, 0, 0, 0, 0).getTime(),
          },
        },
      },
    ]);
  });

  it.each([
    ['an all-due plan replaces the count', { kind: 'allDue' } as ReviewScope, 30, 30],
    ['an all-due plan with nothing due sets zero', { kind: 'allDue' } as ReviewScope, 0, 0],
    ['a group plan leaves it', { kind: 'group', groupId: 'g' } as ReviewScope, 30, 7],
    ['a selection leaves it', { kind: 'selected', wordIds: ['a'] } as ReviewScope, 30, 7],
  ])('%s', async (_, scope, dueTotal, count) => {
    vocabularyStore.setState({ reviewCount: 7 });
    backend.answer('review_session', () => plan(['a'], { scope, dueTotal }));
    await store().startReview({ scope });
    expect(store().reviewCount).toBe(count);
  });

  it('starts a new session with clean progress even while one is open', async () => {
    vocabularyStore.setState({
      session: plan(['a', 'b']),
      sessionIndex: 1,
      sessionFeedback: submitResult('b'),
      sessionResults: { correct: 2, acceptable: 0, minorIssue: 0, incorrect: 1 },
    });
    const next = plan(['c'], { mode: 'practice' });
    backend.answer('review_session', () => next);
    await store().startReview({ mode: 'practice', limit: 3 });
    expect(backend.calls[0].args.options).toMatchObject({ mode: 'practice', limit: 3 });
    expect(store()).toMatchObject({
      session: next,
      sessionIndex: 0,
      sessionFeedback: null,
      sessionLoading: false,
      sessionResults: { correct: 0, acceptable: 0, minorIssue: 0, incorrect: 0 },
    });
  });

  it('keeps an ended session ended only until a pending load lands, which installs its plan', async () => {
    const slow = deferred<ReviewPlan>();
    backend.answer('review_session', () => slow.promise);
    const pending = store().startReview();
    store().endReview();
    expect(store().sessionLoading).toBe(true);
    slow.resolve(plan(['a']));
    await pending;
    expect(store()).toMatchObject({ sessionLoading: false, session: { items: [{ id: 'a' }] } });
  });

  it('shows a load failure once and records it', async () => {
    backend.answer('review_session', () => {
      throw { code: 'DATABASE', message: 'locked', transient: true };
    });
    expect(await store().startReview()).toBeNull();
    expect(store()).toMatchObject({ sessionLoading: false, sessionError: { code: 'DATABASE' } });
    expect(toasts()).toHaveLength(1);
  });
});

describe('insertRetryCard', () => {
  const order = (session: ReviewPlan) =>
    session.cards.map((c) => `${c.item.id}${c.exercise.guided ? '*' : ''}`);

  it.each([
    ['at index 3 of 5 lands at the end', 3, ['a', 'b', 'c', 'd', 'e', 'd*']],
    ['at index 1 of 5 lands three places on', 1, ['a', 'b', 'c', 'd', 'b*', 'e']],
    ['at the last card lands after it', 4, ['a', 'b', 'c', 'd', 'e', 'e*']],
  ])('a wrong answer %s', (_, index, expected) => {
    const ids = ['a', 'b', 'c', 'd', 'e'];
    const session = insertRetryCard(plan(ids), index, wrong(ids[index]));
    expect(order(session)).toEqual(expected);
    expect(session.items.map((w) => w.id)).toEqual(expected.map((id) => id[0]));
  });

  it.each([
    ['no requeue', submitResult('b', { evaluation: 'incorrect', retryExercise: exercise('b') })],
    ['no retry exercise', submitResult('b', { evaluation: 'incorrect', requeue: true })],
  ])('leaves the session alone with %s', (_, result) => {
    const session = plan(['a', 'b', 'c']);
    expect(insertRetryCard(session, 1, result)).toBe(session);
  });

  it('adds no second guided card while one waits later, but does when it lies behind', () => {
    const session = plan(['a', 'b', 'c']);
    session.cards.splice(3, 0, card(word('b'), { guided: true }));
    expect(insertRetryCard(session, 1, wrong('b'))).toBe(session);
    expect(order(insertRetryCard(session, 3, wrong('b')))).toEqual(['a', 'b', 'c', 'b*', 'b*']);
  });
});

describe('answer loop', () => {
  it('records an answer: new word copy everywhere, feedback, counts and the retry card', async () => {
    const fresh = word('b', { status: 'difficult' });
    vocabularyStore.setState({
      items: [word('a')],
      session: plan(['a', 'b', 'c']),
      sessionIndex: 1,
    });
    backend.answer('review_submit', () => ({ ...wrong('b'), item: fresh }));

    const result = await store().submitAnswer(input('b'));

    expect(result?.evaluation).toBe('incorrect');
    expect(backend.calls[0].args).toEqual({ input: input('b') });
    const s = store();
    expect(s.items.map((w) => [w.id, w.status])).toEqual([
      ['b', 'difficult'],
      ['a', 'new'],
    ]);
    expect(s.session?.cards.map((c) => [c.item.id, c.item.status, c.exercise.guided])).toEqual([
      ['a', 'new', false],
      ['b', 'difficult', false],
      ['c', 'new', false],
      ['b', 'difficult', true],
    ]);
    expect(s.sessionFeedback).toBe(result);
    expect(s.sessionResults).toEqual({ correct: 0, acceptable: 0, minorIssue: 0, incorrect: 1 });
    expect(s.sessionSubmitting).toBe(false);
  });

  it.each([
    ['another word', {}, 'b'],
    ['while feedback shows', { sessionFeedback: submitResult('a') }, 'a'],
    ['while one is sent', { sessionSubmitting: true }, 'a'],
    ['without a session', { session: null }, 'a'],
  ])('ignores an answer for %s', async (_, state, wordId) => {
    vocabularyStore.setState({ session: plan(['a', 'b']), ...state });
    expect(await store().submitAnswer(input(wordId))).toBeNull();
    expect(backend.calls).toEqual([]);
  });

  it.each([
    ['the learner moved on', () => vocabularyStore.setState({ sessionIndex: 1 })],
    ['the session ended', () => store().endReview()],
  ])('drops a late result after %s', async (_, move) => {
    vocabularyStore.setState({ items: [word('a')], session: plan(['a', 'b']) });
    const slow = deferred<unknown>();
    backend.answer('review_submit', () => slow.promise);
    const pending = store().submitAnswer(input('a'));
    expect(store().sessionSubmitting).toBe(true);
    move();
    slow.resolve(wrong('a'));
    expect(await pending).toBeNull();
    expect(store().sessionFeedback).toBeNull();
    expect(store().sessionSubmitting).toBe(false);
    expect(store().sessionResults.incorrect).toBe(0);
    expect(store().items).toEqual([word('a')]);
  });

  it('keeps a failed submission quiet apart from the error', async () => {
    vocabularyStore.setState({ session: plan(['a']) });
    backend.answer('review_submit', () => {
      throw { code: 'DATABASE', message: 'locked', transient: true };
    });
    expect(await store().submitAnswer(input('a'))).toBeNull();
    expect(store()).toMatchObject({ sessionSubmitting: false, sessionError: { code: 'DATABASE' } });
    expect(toasts()).toHaveLength(0);
  });

  it.each([
    ['scheduled, unguided', 'scheduled', false, 5, 4, 1],
    ['scheduled, guided', 'scheduled', true, 5, 5, 1],
    ['scheduled, count already zero', 'scheduled', false, 0, 0, 1],
    ['practice', 'practice', false, 5, 5, 0],
  ] as const)('nextCard after a %s card', (_, mode, guided, count, countAfter, reviewed) => {
    const session = plan(['a', 'b'], { mode });
    session.cards[0] = card(word('a'), { guided });
    vocabularyStore.setState({
      session,
      reviewCount: count,
      sessionFeedback: submitResult('a'),
      sessionError: { code: 'NETWORK', message: '', transient: true } as never,
    });
    store().nextCard();
    expect(store()).toMatchObject({
      sessionIndex: 1,
      sessionFeedback: null,
      sessionError: null,
      reviewCount: countAfter,
      session: { reviewedToday: reviewed },
    });
  });

  it('does not move on before the answer has feedback', () => {
    vocabularyStore.setState({ session: plan(['a', 'b']), reviewCount: 3 });
    store().nextCard();
    expect(store()).toMatchObject({ sessionIndex: 0, reviewCount: 3 });
  });
});

describe('requeue and reset', () => {
  it('puts the returned word in the list and says so, leaving the session alone', async () => {
    const session = plan(['a']);
    vocabularyStore.setState({ items: [word('a')], session });
    backend.answer('review_reset', () => word('a', { word: 'apple', dueAt: 1 }));
    await store().requeue('a');
    expect(backend.calls[0].args).toEqual({ id: 'a' });
    expect(store().items[0].dueAt).toBe(1);
    expect(store().session).toBe(session);
    expect(toasts()).toMatchObject([{ message: '“apple” scheduled for review again' }]);
  });

  it('shows a failed requeue as an error', async () => {
    backend.answer('review_reset', () => {
      throw { code: 'NOT_FOUND', message: 'gone', transient: false };
    });
    await store().requeue('a');
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].message).not.toContain('scheduled for review again');
  });

  it('reset clears every part of the session, loading included', () => {
    vocabularyStore.setState({
      session: plan(['a']),
      sessionIndex: 1,
      sessionLoading: true,
      sessionSubmitting: true,
      sessionFeedback: submitResult('a'),
      sessionResults: { correct: 1, acceptable: 1, minorIssue: 1, incorrect: 1 },
      reviewCount: 4,
    });
    store().reset();
    expect(store()).toMatchObject({
      session: null,
      sessionIndex: 0,
      sessionLoading: false,
      sessionSubmitting: false,
      sessionFeedback: null,
      sessionError: null,
      sessionResults: { correct: 0, acceptable: 0, minorIssue: 0, incorrect: 0 },
      reviewCount: 0,
    });
  });
});
