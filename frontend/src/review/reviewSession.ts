import { invokeCommand } from '../shell/ipcClient';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';

export type ReviewMode = 'scheduled' | 'practice';
export type Evaluation = 'correct' | 'acceptable' | 'minorIssue' | 'incorrect';
export type ReviewScope =
  { kind: 'allDue' } | { kind: 'selected'; wordIds: string[] } | { kind: 'group'; groupId: string };

export interface ReviewOptions {
  mode?: ReviewMode;
  scope?: ReviewScope;
  limit?: number;
  dayStart?: number;
  wordIds?: string[];
}

export interface ReviewChoice {
  id: string;
  text: string;
}

export interface ReviewExercise {
  wordId: string;
  exerciseType: string;
  prompt: string;
  choices: ReviewChoice[];
  answerPlaceholder: string | null;
  hint: string | null;
  guided: boolean;
}

export interface ReviewCard {
  item: VocabularyItem;
  exercise: ReviewExercise;
}

export interface ReviewPlan {
  mode: ReviewMode;
  scope: ReviewScope;
  scopeLabel: string | null;
  items: VocabularyItem[];
  cards: ReviewCard[];
  dueTotal: number;
  reviewedToday: number;
}

export interface ReviewSubmitInput {
  attemptId: string;
  wordId: string;
  mode: ReviewMode;
  exerciseType: string;
  answer: string;
  hintUsed?: boolean;
  guided?: boolean;
}

export interface ReviewSubmitResult {
  attemptId: string;
  item: VocabularyItem;
  evaluation: Evaluation;
  feedback: string;
  correctAnswer: string | null;
  nextDueAt: number | null;
  intervalDays: number;
  evidenceChanged: boolean;
  requeue: boolean;
  retryExercise: ReviewExercise | null;
}

/** Unix ms of today's local midnight. */
export function startOfLocalDay(now = new Date()): number {
  const day = new Date(now);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

// The top-level `limit` and `dayStart` of the command are never sent: the options carry both.
export const reviewSession = (options: ReviewOptions, dayStart?: number) =>
  invokeCommand<ReviewPlan>('review_session', {
    options: { ...options, dayStart: dayStart ?? startOfLocalDay() },
  });
export const reviewDueCount = () => invokeCommand<number>('review_due_count', {});
export const reviewSubmit = (input: ReviewSubmitInput) =>
  invokeCommand<ReviewSubmitResult>('review_submit', { input });
export const reviewReset = (id: string) => invokeCommand<VocabularyItem>('review_reset', { id });

/**
 * Puts the guided retry card three places after the current one (or last). A word that already
 * has a guided card waiting later in the session gets no second one.
 */
export function insertRetryCard(
  session: ReviewPlan,
  index: number,
  result: ReviewSubmitResult,
): ReviewPlan {
  const retry = result.retryExercise;
  if (!result.requeue || !retry) return session;
  const waiting = session.cards
    .slice(index + 1)
    .some((card) => card.item.id === result.item.id && card.exercise?.guided);
  if (waiting) return session;
  const cards = session.cards.slice();
  cards.splice(Math.min(cards.length, index + 3), 0, { item: result.item, exercise: retry });
  return { ...session, cards, items: cards.map((card) => card.item) };
}

export function replaceSessionItem(session: ReviewPlan, item: VocabularyItem): ReviewPlan {
  return {
    ...session,
    items: session.items.map((entry) => (entry.id === item.id ? item : entry)),
    cards: session.cards.map((card) => (card.item?.id === item.id ? { ...card, item } : card)),
  };
}

export function removeSessionWord(session: ReviewPlan, ids: ReadonlySet<string>): ReviewPlan {
  return {
    ...session,
    items: session.items.filter((entry) => !ids.has(entry.id)),
    cards: session.cards.filter((card) => !ids.has(card.item?.id)),
  };
}
