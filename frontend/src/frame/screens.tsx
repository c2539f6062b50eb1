import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { ViewId } from '../stores/uiStore';

// Each screen and panel is a module of its own, fetched the first time it is drawn. The imports
// are plain ones, so a missing module or export fails the build, and a module that loads without
// its component fails loudly instead of leaving an empty screen.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;
type Lazy = LazyExoticComponent<AnyComponent>;

/** A component of a module fetched the first time it is drawn. */
export function named<M>(load: () => Promise<M>, name: keyof M & string): Lazy {
  return lazy(async () => {
    const component: unknown = (await load())[name];
    if (typeof component !== 'function' && (typeof component !== 'object' || component === null)) {
      throw new Error(`the screen module does not export ${name}`);
    }
    return { default: component as AnyComponent };
  });
}

const loadDashboard = () => import('../dashboard/DashboardScreen');
const loadEditor = () => import('../editor/NoteEditor');
const loadStudySet = () => import('../review/StudySetScreen');

// The longest the editor's fetch waits for an idle page.
const EDITOR_IDLE_WAIT_MS = 3000;

/** Where each view's screen comes from; the tests load every one. */
export const SCREEN_MODULES = {
  dashboard: [loadDashboard, 'DashboardScreen'],
  editor: [loadEditor, 'NoteEditor'],
  vocabulary: [() => import('../vocabulary/VocabularyScreen'), 'VocabularyScreen'],
  review: [loadStudySet, 'StudySetScreen'],
  study: [loadStudySet, 'StudySetScreen'],
  writing: [() => import('../writing/WritingScreen'), 'WritingScreen'],
  reading: [() => import('../reading/ReadingScreen'), 'ReadingScreen'],
  speaking: [() => import('../speaking/SpeakingScreen'), 'SpeakingScreen'],
  settings: [() => import('../settings/SettingsScreen'), 'SettingsScreen'],
} as const satisfies Record<ViewId, readonly [() => Promise<unknown>, string]>;

const studySet = named(loadStudySet, 'StudySetScreen');

/** The screen of each view, each fetched the first time it is drawn. */
export const SCREEN_COMPONENTS: Record<ViewId, Lazy> = {
  dashboard: named(loadDashboard, 'DashboardScreen'),
  editor: named(loadEditor, 'NoteEditor'),
  vocabulary: named(SCREEN_MODULES.vocabulary[0], 'VocabularyScreen'),
  review: studySet,
  study: studySet,
  writing: named(SCREEN_MODULES.writing[0], 'WritingScreen'),
  reading: named(SCREEN_MODULES.reading[0], 'ReadingScreen'),
  speaking: named(SCREEN_MODULES.speaking[0], 'SpeakingScreen'),
  settings: named(SCREEN_MODULES.settings[0], 'SettingsScreen'),
};

export const PaletteHost = named(() => import('../palette/PaletteHost'), 'PaletteHost');
export const DictionaryPanel = named(
  () => import('../dictionary/DictionaryPanel'),
  'DictionaryPanel',
);
export const WordPanel = named(() => import('../vocabulary/WordPanel'), 'WordPanel');
export const NoteInfoPanel = named(() => import('../editor/NoteInfoPanel'), 'NoteInfoPanel');
export const NoteList = named(() => import('../notes/NoteList'), 'NoteList');

/**
 * Starts fetching the first screen of the workspace, and the editor once the page is idle: the
 * editor is the heaviest module and is drawn only when a note is opened. Returns what cancels the
 * editor's fetch if it has not started.
 */
export function preloadShellScreens(target: Window = window): () => void {
  void loadDashboard();
  if (typeof target.requestIdleCallback === 'function') {
    const id = target.requestIdleCallback(() => void loadEditor(), {
      timeout: EDITOR_IDLE_WAIT_MS,
    });
    return () => target.cancelIdleCallback(id);
  }
  const id = target.setTimeout(() => void loadEditor(), EDITOR_IDLE_WAIT_MS);
  return () => target.clearTimeout(id);
}
