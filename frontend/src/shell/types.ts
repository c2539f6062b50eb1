// Records that the shell's commands exchange with the back end (camelCase JSON keys).

export type Theme = 'light' | 'dark' | 'system';
export type UiLanguage = 'en' | 'uz';
export type EditorFontFamily = 'sans' | 'serif' | 'mono';
export type EditorWidth = 'narrow' | 'comfortable' | 'wide' | 'full';

export interface Settings {
  theme: Theme;
  uiLanguage: UiLanguage;
  editorFontSize: number;
  editorFontFamily: EditorFontFamily;
  editorWidth: EditorWidth;
  editorLineHeight: number;
  spellcheckEnabled: boolean;
  lookupOnDoubleClick: boolean;
  autosaveIntervalMs: number;
  dictionaryProvider: string;
  translationProvider: string;
  translationTargetLang: string;
  autoTranslateOnDefine: boolean;
  showEditorStats: boolean;
  reduceMotion: boolean;
  cacheTtlDays: number;
  requestTimeoutMs: number;
  translationContactEmail: string;
  learnerCefrLevel: string;
  reviewSessionSize: number;
  rememberVocabularyGroup: boolean;
  activeVocabularyGroupId: string | null;
  contributeVocabulary: boolean;
  geminiApiKey: string | null;
  learnerName: string | null;
  learnerAge: number | null;
  learnerInterests: string | null;
  learnerGoal: string | null;
}

export interface User {
  id: string;
  email: string;
  displayName: string;
}

export interface AuthStatus {
  authenticated: boolean;
  user: User | null;
}

export interface StorageInfo {
  appVersion: string;
  databasePath: string;
  databaseBytes: number;
  dictionaryCacheEntries: number;
  translationCacheEntries: number;
}

/** The fields of a notes-list row that the shell reads. */
export interface NoteSummary {
  id: string;
  title: string;
  excerpt: string;
  wordCount: number;
  isFavorite: boolean;
  isListening: boolean;
  createdAt: number;
  updatedAt: number;
}

/** The fields of a vocabulary record that the shell reads. */
export interface VocabularyItemRef {
  id: string;
  word: string;
  translation: string | null;
  status: string;
}

export interface DashboardStats {
  totalNotes: number;
  totalWords: number;
  totalCharacters: number;
  vocabularyTotal: number;
  vocabularyNew: number;
  vocabularyLearning: number;
  vocabularyDifficult: number;
  vocabularyLearned: number;
  vocabularyFavorites: number;
  dueForReview: number;
  wordsWrittenToday: number;
  activeDaysThisWeek: number;
  recentNotes: NoteSummary[];
  recentVocabulary: VocabularyItemRef[];
  recentLookups: string[];
}

export interface DailyWordCount {
  day: string;
  words: number;
}

export interface NoteSearchHit {
  id: string;
  title: string;
  snippet: string;
  matchField: string;
  isListening: boolean;
  updatedAt: number;
}

export interface VocabularySearchHit {
  id: string;
  word: string;
  translation: string | null;
  snippet: string;
  matchField: string;
}

export interface TagRef {
  id: string;
  name: string;
  color: string | null;
}

export interface SearchResults {
  query: string;
  notes: NoteSearchHit[];
  vocabulary: VocabularySearchHit[];
  tags: TagRef[];
  truncated: boolean;
}

export interface ContributionResult {
  uploaded: number;
  accepted: number;
  duplicates: number;
}

export interface BackupExportResult {
  path: string;
  notes: number;
  vocabulary: number;
  tags: number;
  bytes: number;
}

export interface BackupSummary {
  path: string;
  appVersion: string;
  exportedAt: number;
  notes: number;
  vocabulary: number;
  tags: number;
  groups: number;
  groupMemberships: number;
  reviewEntries: number;
  hasSettings: boolean;
  bytes: number;
}

export type BackupImportMode = 'merge' | 'replace';

export interface BackupImportResult {
  notesImported: number;
  notesSkipped: number;
  vocabularyImported: number;
  vocabularySkipped: number;
  tagsImported: number;
  foldersImported: number;
  groupsImported: number;
  groupMembershipsImported: number;
  reviewEntriesImported: number;
  settingsRestored: boolean;
  warnings: string[];
}
