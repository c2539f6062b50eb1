import { create } from 'zustand';
import { toAppError } from '../shell/appError';
import { invokeCommand } from '../shell/ipcClient';
import type { VocabularyItemRef } from '../shell/types';
import { registerVocabularyStore } from './dataStores';
import { toastError } from './toastStore';

// The part of the vocabulary store that the frame drives: the first page, the study-ready count,
// tags, groups and folders. The vocabulary screen grows the rest of it.

export interface VocabularyFilter {
  sort: string;
  [field: string]: unknown;
}

export interface NamedRecord {
  id: string;
  name: string;
  [field: string]: unknown;
}

interface VocabularyPage {
  items: VocabularyItemRef[];
  total: number;
  limit: number;
  offset: number;
}

interface VocabularyFields {
  items: VocabularyItemRef[];
  total: number;
  filter: VocabularyFilter;
  loading: boolean;
  reviewCount: number;
  tags: NamedRecord[];
  groups: NamedRecord[];
  folders: NamedRecord[];
  tagsLoading: boolean;
  groupsLoading: boolean;
}

interface VocabularyState extends VocabularyFields {
  refresh(): Promise<void>;
  loadReviewCount(): Promise<void>;
  loadTags(): Promise<void>;
  loadGroups(): Promise<void>;
  reset(): void;
  endReview(): void;
}

const startFields = (): VocabularyFields => ({
  items: [],
  total: 0,
  filter: { sort: 'recentlyAdded' },
  loading: false,
  reviewCount: 0,
  tags: [],
  groups: [],
  folders: [],
  tagsLoading: false,
  groupsLoading: false,
});

export const vocabularyStore = create<VocabularyState>()((set, get) => ({
  ...startFields(),

  async refresh() {
    set({ loading: true });
    try {
      const page = await invokeCommand<VocabularyPage>('vocabulary_page', {
        filter: get().filter,
      });
      set({ items: page.items, total: page.total });
    } catch (err) {
      toastError(toAppError(err), 'load');
    } finally {
      set({ loading: false });
    }
    void get().loadReviewCount();
  },

  async loadReviewCount() {
    try {
      const count = await invokeCommand<number>('review_due_count');
      set({ reviewCount: count });
    } catch {
      // The badge keeps its last count.
    }
  },

  async loadTags() {
    set({ tagsLoading: true });
    try {
      set({ tags: await invokeCommand<NamedRecord[]>('tags_list') });
    } catch (err) {
      toastError(toAppError(err), 'load');
    } finally {
      set({ tagsLoading: false });
    }
  },

  async loadGroups() {
    set({ groupsLoading: true });
    try {
      const [groups, folders] = await Promise.all([
        invokeCommand<NamedRecord[]>('groups_list'),
        invokeCommand<NamedRecord[]>('folders_list'),
      ]);
      set({ groups, folders });
    } catch (err) {
      toastError(toAppError(err), 'load');
    } finally {
      set({ groupsLoading: false });
    }
  },

  reset() {
    set(startFields());
  },

  endReview() {},
}));

registerVocabularyStore({
  reset: () => vocabularyStore.getState().reset(),
  refresh: () => vocabularyStore.getState().refresh(),
  loadTags: () => vocabularyStore.getState().loadTags(),
  loadGroups: () => vocabularyStore.getState().loadGroups(),
  endReview: () => vocabularyStore.getState().endReview(),
});
