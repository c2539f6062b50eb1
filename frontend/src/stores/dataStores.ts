// The account actions and the review entry reach the notes and vocabulary stores through these
// hooks, which those stores fill in when they are created; until then they do nothing.

export interface NotesStoreHooks {
  flush(): Promise<void>;
  reset(): void;
  refresh(): Promise<void>;
}

export interface VocabularyStoreHooks {
  reset(): void;
  refresh(): Promise<void>;
  loadTags(): Promise<void>;
  loadGroups(): Promise<void>;
}

export interface ReviewStoreHooks {
  /** Ends the review session in progress, if any. */
  endReview(): void;
}

const idle = () => Promise.resolve();

export const dataStores: {
  notes: NotesStoreHooks;
  vocabulary: VocabularyStoreHooks;
  review: ReviewStoreHooks;
} = {
  notes: { flush: idle, reset: () => {}, refresh: idle },
  vocabulary: {
    reset: () => {},
    refresh: idle,
    loadTags: idle,
    loadGroups: idle,
  },
  review: { endReview: () => {} },
};

export function registerNotesStore(hooks: NotesStoreHooks): void {
  dataStores.notes = hooks;
}

export function registerVocabularyStore(hooks: VocabularyStoreHooks): void {
  dataStores.vocabulary = hooks;
}

export function registerReviewStore(hooks: ReviewStoreHooks): void {
  dataStores.review = hooks;
}

/** Empties both stores and loads the open database's data again (after an account change). */
export async function reloadAccountData(loadSettings: () => Promise<void>): Promise<void> {
  dataStores.notes.reset();
  dataStores.vocabulary.reset();
  await loadSettings();
  await Promise.all([
    dataStores.notes.refresh(),
    dataStores.vocabulary.refresh(),
    dataStores.vocabulary.loadTags(),
    dataStores.vocabulary.loadGroups(),
  ]);
}
