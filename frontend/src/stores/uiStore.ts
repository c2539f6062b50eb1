import { create } from 'zustand';
import { dataStores } from './dataStores';

export type ViewId =
  | 'dashboard'
  | 'editor'
  | 'vocabulary'
  | 'review'
  | 'study'
  | 'writing'
  | 'reading'
  | 'speaking'
  | 'settings';

export type Panel =
  | { kind: 'dictionary'; word: string; context: string | null }
  | { kind: 'word'; id: string }
  | { kind: 'noteInfo' };

export type VocabSubView = 'words' | 'decks' | 'folders' | 'folder';
export type SpeakingSubView = 'ai_partner' | 'partner_search';

export interface WordFocus {
  noteId: string;
  word: string;
  token: number;
}

export interface UiFields {
  view: ViewId;
  panel: Panel | null;
  paletteOpen: boolean;
  focusMode: boolean;
  sidebarCollapsed: boolean;
  floatingMode: boolean;
  floatingBusy: boolean;
  vocabSubView: VocabSubView;
  vocabFolderId: string | null;
  vocabPreset: string;
  vocabTagIds: string[];
  studySetId: string | null;
  speakingSubView: SpeakingSubView;
  wordFocus: WordFocus | null;
}

interface UiState extends UiFields {
  go(view: ViewId): void;
  toggleSidebar(): void;
  toggleFocusMode(): void;
  setPalette(open: boolean): void;
  lookUp(word: string, context?: string | null): void;
  showWord(id: string): void;
  showNoteInfo(): void;
  closePanel(): void;
  focusWordInNote(noteId: string, word: string): void;
  openVocabulary(preset: string, tagIds?: string[]): void;
  setVocabPreset(preset: string): void;
  setVocabTags(tagIds: string[]): void;
  setVocabSubView(subView: VocabSubView): void;
  openDecks(): void;
  openFolder(folderId: string): void;
  openStudy(groupId: string): void;
  startReview(): void;
  openReview(): void;
  openSpeaking(subView?: SpeakingSubView): void;
}

export const initialUiFields: Readonly<UiFields> = Object.freeze({
  view: 'dashboard',
  panel: null,
  paletteOpen: false,
  focusMode: false,
  sidebarCollapsed: false,
  floatingMode: false,
  floatingBusy: false,
  vocabSubView: 'words',
  vocabFolderId: null,
  vocabPreset: 'all',
  vocabTagIds: [],
  studySetId: null,
  speakingSubView: 'ai_partner',
  wordFocus: null,
} satisfies UiFields);

const reviewFields = {
  view: 'review',
  studySetId: null,
  panel: null,
  paletteOpen: false,
  wordFocus: null,
} as const;

export const uiStore = create<UiState>()((set) => ({
  ...initialUiFields,
  vocabTagIds: [],

  go: (view) =>
    set(
      view === 'editor'
        ? { view, paletteOpen: false }
        : { view, paletteOpen: false, panel: null, wordFocus: null },
    ),
  toggleSidebar: () =>
    set((s) => ({ sidebarCollapsed: !s.focusMode && !s.sidebarCollapsed, focusMode: false })),
  toggleFocusMode: () => set((s) => ({ focusMode: !s.focusMode, panel: null, wordFocus: null })),
  setPalette: (open) => set({ paletteOpen: open }),
  lookUp: (word, context = null) =>
    set({ panel: { kind: 'dictionary', word, context }, wordFocus: null }),
  showWord: (id) => set({ panel: { kind: 'word', id }, wordFocus: null }),
  showNoteInfo: () => set({ panel: { kind: 'noteInfo' }, wordFocus: null }),
  closePanel: () => set({ panel: null, wordFocus: null }),
  focusWordInNote: (noteId, word) =>
    set((s) => ({ wordFocus: { noteId, word, token: (s.wordFocus?.token ?? 0) + 1 } })),
  openVocabulary: (preset, tagIds = []) =>
    set({
      view: 'vocabulary',
      vocabSubView: 'words',
      vocabPreset: preset,
      vocabTagIds: tagIds,
      paletteOpen: false,
    }),
  setVocabPreset: (preset) => set({ vocabPreset: preset }),
  setVocabTags: (tagIds) => set({ vocabTagIds: tagIds }),
  setVocabSubView: (subView) =>
    set(
      subView === 'folder'
        ? { vocabSubView: subView }
        : { vocabSubView: subView, vocabFolderId: null },
    ),
  openDecks: () =>
    set({ view: 'vocabulary', vocabSubView: 'decks', vocabFolderId: null, paletteOpen: false }),
  openFolder: (folderId) =>
    set({
      view: 'vocabulary',
      vocabSubView: 'folder',
      vocabFolderId: folderId,
      paletteOpen: false,
    }),
  openStudy: (groupId) =>
    set({ view: 'study', studySetId: groupId, panel: null, paletteOpen: false, wordFocus: null }),
  startReview: () => {
    dataStores.review.endReview();
    set(reviewFields);
  },
  openReview: () => set(reviewFields),
  openSpeaking: (subView = 'ai_partner') =>
    set({
      view: 'speaking',
      speakingSubView: subView,
      panel: null,
      wordFocus: null,
      paletteOpen: false,
    }),
}));
