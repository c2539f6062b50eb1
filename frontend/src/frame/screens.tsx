import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { Construction } from 'lucide-react';
import { EmptyState } from '../kit';
import { useT } from '../i18n';
import type { ViewId } from '../stores/uiStore';

// Each screen is a module of its own, fetched the first time its view is shown. A screen whose
// module is not part of this build yet shows an honest empty state in its place. Globs rather
// than plain imports keep the build working while those modules are still being written.
type Loader = () => Promise<unknown>;

const modules: Record<string, Loader> = {
  ...import.meta.glob('../dashboard/DashboardScreen.tsx'),
  ...import.meta.glob('../editor/NoteEditor.tsx'),
  ...import.meta.glob('../vocabulary/VocabularyScreen.tsx'),
  ...import.meta.glob('../review/StudySetScreen.tsx'),
  ...import.meta.glob('../writing/WritingScreen.tsx'),
  ...import.meta.glob('../reading/ReadingScreen.tsx'),
  ...import.meta.glob('../speaking/SpeakingScreen.tsx'),
  ...import.meta.glob('../settings/SettingsScreen.tsx'),
  ...import.meta.glob('../palette/PaletteHost.tsx'),
  ...import.meta.glob('../dictionary/DictionaryPanel.tsx'),
  ...import.meta.glob('../vocabulary/WordPanel.tsx'),
  ...import.meta.glob('../editor/NoteInfoPanel.tsx'),
  ...import.meta.glob('../notes/NoteList.tsx'),
};

/** The title key of a missing screen's empty state. */
export type Placeholder = { titleKey: string } | null;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

function NotYetAvailable({ titleKey }: { titleKey: string }) {
  const t = useT();
  return (
    <div className="app__content-empty" data-missing-screen={titleKey}>
      <EmptyState icon={<Construction size={20} />} title={t(titleKey)} />
    </div>
  );
}

const cache = new Map<string, LazyExoticComponent<AnyComponent>>();

/**
 * The component exported as `name` by the module at `path`, loaded on first use; `placeholder`
 * says what a missing module shows instead (null: nothing).
 */
export function lazyModule(
  path: string,
  name: string,
  placeholder: Placeholder,
): LazyExoticComponent<AnyComponent> {
  const key = `${path}#${name}`;
  let component = cache.get(key);
  if (!component) {
    const load = modules[path];
    component = lazy(async () => {
      const exported = load ? ((await load()) as Record<string, unknown>)[name] : undefined;
      if (typeof exported === 'function' || (typeof exported === 'object' && exported !== null)) {
        return { default: exported as AnyComponent };
      }
      const Missing: AnyComponent = placeholder
        ? () => <NotYetAvailable titleKey={placeholder.titleKey} />
        : () => null;
      return { default: Missing };
    });
    cache.set(key, component);
  }
  return component;
}

export function hasModule(path: string): boolean {
  return path in modules;
}

const SCREENS: Record<ViewId, [path: string, name: string, titleKey: string]> = {
  dashboard: ['../dashboard/DashboardScreen.tsx', 'DashboardScreen', 'nav.dashboard'],
  editor: ['../editor/NoteEditor.tsx', 'NoteEditor', 'nav.notes'],
  vocabulary: ['../vocabulary/VocabularyScreen.tsx', 'VocabularyScreen', 'nav.vocabulary'],
  review: ['../review/StudySetScreen.tsx', 'StudySetScreen', 'nav.review'],
  study: ['../review/StudySetScreen.tsx', 'StudySetScreen', 'nav.review'],
  writing: ['../writing/WritingScreen.tsx', 'WritingScreen', 'nav.writing'],
  reading: ['../reading/ReadingScreen.tsx', 'ReadingScreen', 'nav.reading'],
  speaking: ['../speaking/SpeakingScreen.tsx', 'SpeakingScreen', 'nav.speaking'],
  settings: ['../settings/SettingsScreen.tsx', 'SettingsScreen', 'nav.settings'],
};

/** The screen of each view, each fetched the first time it is drawn. */
export const SCREEN_COMPONENTS = Object.fromEntries(
  (Object.keys(SCREENS) as ViewId[]).map((view) => {
    const [path, name, titleKey] = SCREENS[view];
    return [view, lazyModule(path, name, { titleKey })];
  }),
) as Record<ViewId, LazyExoticComponent<AnyComponent>>;

/** Starts fetching the screens that load with the shell. */
export function preloadShellScreens(): void {
  for (const path of ['../dashboard/DashboardScreen.tsx', '../editor/NoteEditor.tsx']) {
    void modules[path]?.();
  }
}
