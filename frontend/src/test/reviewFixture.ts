import type {
  ReviewCard,
  ReviewExercise,
  ReviewPlan,
  ReviewSubmitResult,
} from '../review/reviewSession';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { word } from './vocabularyFixture';

export const exercise = (wordId: string, fields: Partial<ReviewExercise> = {}): ReviewExercise => ({
  wordId,
  exerciseType: 'activeRecall',
  prompt: `meaning of ${wordId}?`,
  choices: [],
  answerPlaceholder: null,
  hint: null,
  guided: false,
  ...fields,
});

export const card = (item: VocabularyItem, fields: Partial<ReviewExercise> = {}): ReviewCard => ({
  item,
  exercise: exercise(item.id, fields),
});

/** A plan with one card per word, in the given order. */
export const plan = (ids: string[], fields: Partial<ReviewPlan> = {}): ReviewPlan => {
  const cards = ids.map((id) => card(word(id)));
  return {
    mode: 'scheduled',
    scope: { kind: 'allDue' },
    scopeLabel: null,
    items: cards.map((c) => c.item),
    cards,
    dueTotal: ids.length,
    reviewedToday: 0,
    ...fields,
  };
};

export const submitResult = (
  id: string,
  fields: Partial<ReviewSubmitResult> = {},
): ReviewSubmitResult => ({
  attemptId: `attempt-${id}`,
  item: word(id),
  evaluation: 'correct',
  feedback: 'Well done',
  correctAnswer: null,
  nextDueAt: null,
  intervalDays: 1,
  evidenceChanged: true,
  requeue: false,
  retryExercise: null,
  ...fields,
});
