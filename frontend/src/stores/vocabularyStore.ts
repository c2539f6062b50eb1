import { create } from 'zustand';
import { toAppError, type AppError } from '../shell/appError';
import type { Activity } from '../i18n';
import * as api from '../vocabulary/vocabularyApi';
import type {
  Tag,
  VocabularyFilter,
  VocabularyFolder,
  VocabularyGroup,
  VocabularyInput,
  VocabularyItem,
  VocabularyPatch,
} from '../vocabulary/vocabularyApi';
import {
  insertRetryCard,
  removeSessionWord,
  replaceSessionItem,
  reviewReset,
  reviewSession,
  reviewSubmit,
  type ReviewOptions,
  type ReviewPlan,
  type ReviewSubmitInput,
  type ReviewSubmitResult,
} from '../review/reviewSession';
import { followWordChange } from '../review/studyWords';
import { t } from '../i18n';
import { registerReviewStore, registerVocabularyStore } from './dataStores';
import { flipFavorite, inTurn, type Turns } from './favoriteFlip';
import { settingsStore } from './settingsStore';
import { toastError, toastSuccess } from './toastStore';

export type { VocabularyFilter, VocabularyInput } from '../vocabulary/vocabularyApi';

/** The names of the built-in status tags, which a tag toggle never adds or takes away. */
export const STATUS_TAG_NAMES = ['new', 'difficult', 'learned'] as const;

export const isStatusTagName = (name: string) =>
  (STATUS_TAG_NAMES as readonly string[]).includes(name.toLocaleLowerCase());

export type {
  ReviewCard,
  ReviewMode,
  ReviewOptions,
  ReviewPlan,
  ReviewScope,
} from '../review/reviewSession';

export interface ReviewResults {
  correct: number;
  acceptable: number;
  minorIssue: number;
  incorrect: number;
}

interface ReviewFields {
  session: ReviewPlan | null;
  sessionIndex: number;
  sessionLoading: boolean;
  sessionSubmitting: boolean;
  sessionFeedback: ReviewSubmitResult | null;
  sessionError: AppError | null;
  sessionResults: ReviewResults;
}

interface VocabularyFields extends ReviewFields {
  items: VocabularyItem[];
  total: number;
  filter: VocabularyFilter;
  loading: boolean;
  reviewCount: number;
  tags: Tag[];
  groups: VocabularyGroup[];
  groupsLoading: boolean;
  folders: VocabularyFolder[];
  foldersLoading: boolean;
}

export interface VocabularyState extends VocabularyFields {
  refresh(): Promise<void>;
  setFilter(filter: VocabularyFilter): Promise<void>;
  loadMore(): Promise<void>;
  loadTags(): Promise<void>;
  loadGroups(): Promise<void>;
  loadFolders(): Promise<void>;
  loadReviewCount(): Promise<void>;
  createGroup(name: string): Promise<VocabularyGroup | null>;
  renameGroup(id: string, name: string): Promise<VocabularyGroup | null>;
  deleteGroup(id: string): Promise<boolean>;
  addToGroup(groupId: string, wordIds: string[]): Promise<boolean>;
  removeFromGroup(groupId: string, wordIds: string[]): Promise<boolean>;
  moveBetweenGroups(fromId: string, toId: string, wordIds: string[]): Promise<boolean>;
  createFolder(name: string): Promise<VocabularyFolder | null>;
  renameFolder(id: string, name: string): Promise<VocabularyFolder | null>;
  deleteFolder(id: string): Promise<boolean>;
  moveGroupToFolder(id: string, folderId: string | null): Promise<boolean>;
  /** Saves a word; null after the failure was shown. */
  save(input: VocabularyInput): Promise<VocabularyItem | null>;
  update(id: string, patch: VocabularyPatch): Promise<VocabularyItem | null>;
  toggleFavorite(id: string): Promise<void>;
  toggleTag(id: string, tagName: string): Promise<VocabularyItem | null>;
  remove(id: string): Promise<void>;
  removeMany(ids: string[]): Promise<number>;
  startReview(options?: ReviewOptions): Promise<ReviewPlan | null>;
  submitAnswer(input: ReviewSubmitInput): Promise<ReviewSubmitResult | null>;
  nextCard(): void;
  requeue(id: string): Promise<void>;
  endReview(): void;
  reset(): void;
}

const zeroResults = (): ReviewResults => ({
  correct: 0,
  acceptable: 0,
  minorIssue: 0,
  incorrect: 0,
});

const reviewStart = (): ReviewFields => ({
  session: null,
  sessionIndex: 0,
  sessionLoading: false,
  sessionSubmitting: false,
  sessionFeedback: null,
  sessionError: null,
  sessionResults: zeroResults(),
});

const startFields = (): VocabularyFields => ({
  items: [],
  total: 0,
  filter: { sort: 'recentlyAdded' },
  loading: false,
  reviewCount: 0,
  tags: [],
  groups: [],
  groupsLoading: false,
  folders: [],
  foldersLoading: false,
  ...reviewStart(),
});

function fail(err: unknown, activity: Activity): void {
  toastError(toAppError(err), activity);
}

/** The failure of a word, deck or folder that is no longer stored (deleted in another tab). */
const isGone = (err: unknown) => toAppError(err).code === 'NOT_FOUND';

/** `item` in place of the entry with its id, or first when the list has none. */
export function upsertItem(items: VocabularyItem[], item: VocabularyItem): VocabularyItem[] {
  const at = items.findIndex((entry) => entry.id === item.id);
  if (at < 0) return [item, ...items];
  const next = items.slice();
  next[at] = item;
  return next;
}

/** A word saved in a newer copy, or words deleted, by an action of this store. */
export type WordChange =
  { kind: 'updated'; item: VocabularyItem } | { kind: 'removed'; ids: ReadonlySet<string> };

const wordListeners = new Set<(change: WordChange) => void>();

/**
 * Calls `listener` after each change this store makes to a word, so that screens holding their
 * own copies of words (a study set, the dashboard) keep in step; returns what stops it.
 */
export function onWordChange(listener: (change: WordChange) => void): () => void {
  wordListeners.add(listener);
  return () => {
    wordListeners.delete(listener);
  };
}

function announce(change: WordChange): void {
  for (const listener of [...wordListeners]) listener(change);
}

/**
 * What `load` answers, brought up to date with the word changes this store made while it was
 * out: an answer read before a delete or a save landed must not bring the word back or undo
 * the edit.
 */
export async function followingWordChanges<T>(
  load: () => Promise<T>,
  follow: (value: T, change: WordChange) => T,
): Promise<T> {
  const changes: WordChange[] = [];
  const stop = onWordChange((change) => changes.push(change));
  try {
    const value = await load();
    return changes.reduce(follow, value);
  } finally {
    stop();
  }
}

/** A page after `change`; a word that leaves it leaves the total too. */
function followPage(page: api.VocabularyPage, change: WordChange): api.VocabularyPage {
  const items = followWordChange(page.items, change);
  if (items === page.items) return page;
  return { ...page, items, total: Math.max(0, page.total - (page.items.length - items.length)) };
}

function followPlan(plan: ReviewPlan, change: WordChange): ReviewPlan {
  return change.kind === 'removed'
    ? removeSessionWord(plan, change.ids)
    : replaceSessionItem(plan, change.item);
}

function replaceInSession(session: ReviewPlan | null, item: VocabularyItem): ReviewPlan | null {
  return session && replaceSessionItem(session, item);
}

function dropFromSession(session: ReviewPlan | null, ids: ReadonlySet<string>): ReviewPlan | null {
  return session && removeSessionWord(session, ids);
}

/**
 * The tag names a toggle of `tagName` sends: the word's names with `tagName` taken out (in any
 * letter case) or added. The word's status tags stay in the list: they follow the status, which
 * a tag toggle does not change.
 */
export function toggledTagNames(names: readonly string[], tagName: string): string[] {
  return namesWithTag(names, tagName, !hasTagName(names, tagName));
}

const hasTagName = (names: readonly string[], tagName: string) =>
  names.some((name) => name.toLocaleLowerCase() === tagName.toLocaleLowerCase());

/** `names` with `tagName` present (added once, after the others) or taken out, as `wanted`. */
export function namesWithTag(names: readonly string[], tagName: string, wanted: boolean): string[] {
  const key = tagName.toLocaleLowerCase();
  if (wanted) return hasTagName(names, tagName) ? [...names] : [...names, tagName];
  return names.filter((name) => name.toLocaleLowerCase() !== key || isStatusTagName(name));
}

/**
 * The tag toggles of each word still running. A toggle pressed before the one before it has
 * written waits for it and reads the word only then, so none writes back a tag list that misses
 * the other's change; and a press of a tag already pending asks for the opposite of the press
 * before it, so two quick presses end where they began.
 */
const tagToggles = new Map<string, Turns<Map<string, boolean>>>();

// Every page request takes the next number; an answer is applied only while its number is the
// newest, so a slow answer for an older filter never overwrites a newer one.
let pageGeneration = 0;
// Review sessions are numbered the same way.
let reviewGeneration = 0;

export const vocabularyStore = create<VocabularyState>()((set, get) => {
  const reloadLists = () => Promise.all([get().loadGroups(), get().refresh()]);
  // A word or deck that another tab deleted answers "no longer exists": the lists are reloaded
  // so that it leaves the screen and the same action is not tried on it again.
  const failChange = async (err: unknown) => {
    const error = toAppError(err);
    toastError(error, 'save');
    if (error.code === 'NOT_FOUND') await reloadLists();
  };
  // A word deleted here or in another tab leaves the list, an open session and every screen
  // that shows it.
  const forgetWord = (id: string) => {
    const gone = new Set([id]);
    set((s) => ({
      items: s.items.filter((entry) => entry.id !== id),
      reviewCount: Math.max(0, s.reviewCount - 1),
      session: dropFromSession(s.session, gone),
    }));
    announce({ kind: 'removed', ids: gone });
    void get().loadTags();
    void get().loadGroups();
    void get().loadReviewCount();
  };
  // "No longer exists" from an update names the word or a deck it was to join: the word is read
  // again to tell which.
  const followGone = async (id: string) => {
    try {
      await api.vocabularyGet(id);
    } catch (err) {
      if (isGone(err)) forgetWord(id);
      return;
    }
    await reloadLists();
  };

  return {
    ...startFields(),

    async refresh() {
      const generation = ++pageGeneration;
      set({ loading: true });
      try {
        const filter = get().filter;
        const page = await followingWordChanges(() => api.vocabularyPage(filter), followPage);
        if (generation === pageGeneration) set({ items: page.items, total: page.total });
      } catch (err) {
        if (generation === pageGeneration) fail(err, 'load');
      } finally {
        if (generation === pageGeneration) set({ loading: false });
      }
      void get().loadReviewCount();
    },

    async setFilter(filter) {
      const { offset: _offset, ...rest } = filter;
      set({ filter: { ...rest, offset: 0 } });
      await get().refresh();
    },

    async loadMore() {
      const { loading, items, total, filter } = get();
      if (loading || items.length >= total) return;
      const generation = ++pageGeneration;
      set({ loading: true });
      try {
        const page = await followingWordChanges(
          () => api.vocabularyPage({ ...filter, offset: items.length }),
          followPage,
        );
        if (generation === pageGeneration) {
          set((s) => ({ items: [...s.items, ...page.items], total: page.total }));
        }
      } catch (err) {
        if (generation === pageGeneration) fail(err, 'load');
      } finally {
        if (generation === pageGeneration) set({ loading: false });
      }
    },

    async loadTags() {
      try {
        set({ tags: await api.tagsList() });
      } catch (err) {
        fail(err, 'load');
      }
    },

    async loadGroups() {
      set({ groupsLoading: true });
      try {
        const [groups, folders] = await Promise.all([api.groupsList(), api.foldersList()]);
        set({ groups, folders });
      } catch (err) {
        fail(err, 'load');
      } finally {
        set({ groupsLoading: false });
      }
    },

    async loadFolders() {
      set({ foldersLoading: true });
      try {
        set({ folders: await api.foldersList() });
      } catch (err) {
        fail(err, 'load');
      } finally {
        set({ foldersLoading: false });
      }
    },

    async loadReviewCount() {
      try {
        set({ reviewCount: await api.reviewDueCount() });
      } catch {
        // The badge keeps its last count.
      }
    },

    async createGroup(name) {
      try {
        const group = await api.groupsCreate(name);
        await get().loadGroups();
        return group;
      } catch (err) {
        const error = toAppError(err);
        toastError(error, 'save');
        // The name was taken in another tab: the list learns of that deck, so it can be chosen.
        if (error.code === 'DUPLICATE') await get().loadGroups();
        return null;
      }
    },

    async renameGroup(id, name) {
      try {
        const group = await api.groupsUpdate(id, name);
        await get().loadGroups();
        await get().refresh();
        return group;
      } catch (err) {
        fail(err, 'save');
        return null;
      }
    },

    async deleteGroup(id) {
      try {
        await api.groupsDelete(id);
      } catch (err) {
        // Deleted in another tab already: it goes from this one all the same.
        if (!isGone(err)) {
          fail(err, 'delete');
          return false;
        }
      }
      // Deleting the remembered group also clears that setting.
      await Promise.all([get().loadGroups(), get().refresh(), settingsStore.getState().load()]);
      return true;
    },

    async addToGroup(groupId, wordIds) {
      try {
        await api.groupsAddWords(groupId, wordIds);
      } catch (err) {
        await failChange(err);
        return false;
      }
      await reloadLists();
      return true;
    },

    async removeFromGroup(groupId, wordIds) {
      try {
        await api.groupsRemoveWords(groupId, wordIds);
      } catch (err) {
        await failChange(err);
        return false;
      }
      await reloadLists();
      return true;
    },

    async moveBetweenGroups(fromId, toId, wordIds) {
      try {
        await api.groupsMoveWords(fromId, toId, wordIds);
      } catch (err) {
        await failChange(err);
        return false;
      }
      await reloadLists();
      return true;
    },

    async createFolder(name) {
      try {
        const folder = await api.foldersCreate(name);
        await get().loadFolders();
        return folder;
      } catch (err) {
        fail(err, 'save');
        return null;
      }
    },

    async renameFolder(id, name) {
      try {
        const folder = await api.foldersUpdate(id, name);
        await get().loadFolders();
        return folder;
      } catch (err) {
        fail(err, 'save');
        return null;
      }
    },

    async deleteFolder(id) {
      try {
        await api.foldersDelete(id);
      } catch (err) {
        if (!isGone(err)) {
          fail(err, 'delete');
          return false;
        }
      }
      // Its groups lose their folder; the folders reload with them.
      await get().loadGroups();
      return true;
    },

    async moveGroupToFolder(id, folderId) {
      try {
        await api.groupsSetFolder(id, folderId);
      } catch (err) {
        fail(err, 'save');
        return false;
      }
      await get().loadGroups();
      return true;
    },

    async save(input) {
      let item: VocabularyItem;
      try {
        item = await api.vocabularySave(input);
      } catch (err) {
        fail(err, 'save');
        return null;
      }
      await Promise.all([get().refresh(), get().loadGroups()]);
      void get().loadTags();
      void get().loadReviewCount();
      return item;
    },

    async update(id, patch) {
      let item: VocabularyItem;
      try {
        item = await api.vocabularyUpdate(id, patch);
      } catch (err) {
        fail(err, 'save');
        if (isGone(err)) await followGone(id);
        return null;
      }
      set((s) => ({
        items: upsertItem(s.items, item),
        session: replaceInSession(s.session, item),
      }));
      announce({ kind: 'updated', item });
      if (patch.tags != null) void get().loadTags();
      if (patch.groupIds != null) void get().loadGroups();
      return item;
    },

    async toggleFavorite(id) {
      const word = get().items.find((entry) => entry.id === id);
      if (!word) return;
      try {
        const item = await flipFavorite(id, word.isFavorite, (wanted) =>
          api.vocabularySetFavorite(id, wanted),
        );
        set((s) => ({
          items: upsertItem(s.items, item),
          session: replaceInSession(s.session, item),
        }));
        announce({ kind: 'updated', item });
      } catch (err) {
        fail(err, 'save');
      }
    },

    toggleTag(id, tagName) {
      // The press means what this tab shows, but the update replaces the tags whole: it is built
      // from the stored tags, so a tag added in another tab since the list loaded stays.
      const shown = get().items.find((entry) => entry.id === id);
      const key = tagName.toLocaleLowerCase();
      const wanted = tagToggles.get(id)?.state ?? new Map<string, boolean>();
      const toggle = async () => {
        let stored: VocabularyItem;
        try {
          stored = await api.vocabularyGet(id);
        } catch (err) {
          // A word from elsewhere that cannot be read is the caller's to explain.
          if (shown) fail(err, 'save');
          return null;
        }
        const namesOf = (item: VocabularyItem) => item.tags.map((tag) => tag.name);
        const pending = wanted.get(key);
        const on =
          pending === undefined ? !hasTagName(namesOf(shown ?? stored), tagName) : !pending;
        wanted.set(key, on);
        return get().update(id, { tags: namesWithTag(namesOf(stored), tagName, on) });
      };
      return inTurn(tagToggles, id, wanted, toggle);
    },

    async remove(id) {
      try {
        await api.vocabularyDelete(id);
      } catch (err) {
        if (!isGone(err)) {
          fail(err, 'delete');
          return;
        }
      }
      forgetWord(id);
    },

    async removeMany(ids) {
      const distinct = [...new Set(ids)];
      if (distinct.length === 0) return 0;
      let deleted: number;
      try {
        deleted = await api.vocabularyDeleteMany(distinct);
      } catch (err) {
        fail(err, 'delete');
        return 0;
      }
      if (deleted <= 0) return 0;
      const gone = new Set(distinct);
      set((s) => {
        // Words of the selection that another tab deleted already leave the list too, so the
        // count drops by as many as the list loses.
        const items = s.items.filter((entry) => !gone.has(entry.id));
        const dropped = Math.max(deleted, s.items.length - items.length);
        return {
          items,
          total: Math.max(0, s.total - dropped),
          session: dropFromSession(s.session, gone),
        };
      });
      announce({ kind: 'removed', ids: gone });
      await Promise.all([get().loadTags(), get().loadGroups(), get().loadReviewCount()]);
      return deleted;
    },

    async startReview(options = {}) {
      // A plan that answers after a newer request began (a slow deck's, after another deck was
      // chosen) is dropped.
      const generation = ++reviewGeneration;
      set({
        sessionLoading: true,
        sessionSubmitting: false,
        sessionFeedback: null,
        sessionError: null,
      });
      const limit = options.limit ?? settingsStore.getState().settings.reviewSessionSize;
      try {
        const plan = await followingWordChanges(
          () => reviewSession({ mode: 'scheduled', ...options, limit }, options.dayStart),
          followPlan,
        );
        if (generation !== reviewGeneration) return null;
        set({
          ...reviewStart(),
          session: plan,
          ...(plan.scope?.kind === 'allDue' ? { reviewCount: plan.dueTotal } : {}),
        });
        return plan;
      } catch (err) {
        if (generation !== reviewGeneration) return null;
        const error = toAppError(err);
        set({ sessionLoading: false, sessionError: error });
        toastError(error, 'load');
        return null;
      }
    },

    async submitAnswer(input) {
      const s = get();
      const card = s.session?.cards[s.sessionIndex];
      if (!card || card.item.id !== input.wordId || s.sessionSubmitting || s.sessionFeedback) {
        return null;
      }
      set({ sessionSubmitting: true, sessionError: null });
      let result: ReviewSubmitResult;
      try {
        result = await reviewSubmit(input);
      } catch (err) {
        set({ sessionSubmitting: false, sessionError: toAppError(err) });
        return null;
      }
      // The learner may have moved on (or ended the session) while the answer was judged.
      const now = get();
      const current = now.session?.cards[now.sessionIndex];
      if (!now.session || current?.item.id !== input.wordId) {
        set({ sessionSubmitting: false });
        return null;
      }
      const session = insertRetryCard(
        replaceSessionItem(now.session, result.item),
        now.sessionIndex,
        result,
      );
      set({
        items: upsertItem(now.items, result.item),
        session,
        sessionFeedback: result,
        sessionSubmitting: false,
        sessionError: null,
        sessionResults: {
          ...now.sessionResults,
          [result.evaluation]: now.sessionResults[result.evaluation] + 1,
        },
      });
      announce({ kind: 'updated', item: result.item });
      return result;
    },

    nextCard() {
      const s = get();
      if (!s.session || !s.sessionFeedback) return;
      const answered = s.session.cards[s.sessionIndex];
      const scheduled = s.session.mode === 'scheduled';
      set({
        sessionIndex: s.sessionIndex + 1,
        sessionFeedback: null,
        sessionError: null,
        sessionSubmitting: false,
        ...(scheduled
          ? {
              session: { ...s.session, reviewedToday: s.session.reviewedToday + 1 },
              reviewCount: answered?.exercise?.guided
                ? s.reviewCount
                : Math.max(0, s.reviewCount - 1),
            }
          : {}),
      });
    },

    async requeue(id) {
      try {
        const item = await reviewReset(id);
        set((s) => ({ items: upsertItem(s.items, item) }));
        announce({ kind: 'updated', item });
        toastSuccess(t('vocab.requeued', item.word));
      } catch (err) {
        fail(err, 'save');
      }
    },

    endReview() {
      const { sessionLoading } = get();
      set({ ...reviewStart(), sessionLoading });
    },

    reset() {
      pageGeneration++;
      reviewGeneration++;
      set(startFields());
    },
  };
});

registerVocabularyStore({
  reset: () => vocabularyStore.getState().reset(),
  refresh: () => vocabularyStore.getState().refresh(),
  loadTags: () => vocabularyStore.getState().loadTags(),
  loadGroups: () => vocabularyStore.getState().loadGroups(),
});

registerReviewStore({
  endReview: () => vocabularyStore.getState().endReview(),
});
