import type { ReactNode } from 'react';
import {
  BookMarked,
  Command,
  FileText,
  GraduationCap,
  LayoutDashboard,
  Plus,
  Settings,
  Star,
  Tag,
  type LucideIcon,
} from 'lucide-react';
import type { Lookup } from '../i18n';
import { notesStore } from '../stores/notesStore';
import { uiStore } from '../stores/uiStore';
import type { SearchResults } from '../shell/types';
import { shortcutLabel } from '../shortcuts/shortcuts';
import { startNewNote } from '../shortcuts/useGlobalShortcuts';
import { Snippet } from './snippet';

export interface PaletteRow {
  id: string;
  label: string;
  detail?: ReactNode;
  icon: LucideIcon;
  shortcut?: string;
  run: () => void;
}

export type PaletteGroupKey = 'commands' | 'notes' | 'vocabulary' | 'tags';

export interface PaletteGroup {
  key: PaletteGroupKey;
  title: string;
  rows: PaletteRow[];
}

export interface PaletteContext {
  t: Lookup;
  /** Lower-cases command labels for matching (the interface language). */
  locale: string;
  close: () => void;
  addWord: (word: string) => void;
}

const ui = () => uiStore.getState();

/** The palette's groups for a query and the results shown for it (null while none are shown). */
export function buildPaletteGroups(
  query: string,
  results: SearchResults | null,
  { t, locale, close, addWord }: PaletteContext,
): PaletteGroup[] {
  const trimmed = query.trim();
  const needle = trimmed.toLocaleLowerCase(locale);
  const commands: PaletteRow[] = [];

  if (trimmed !== '' && !/\s/.test(trimmed)) {
    commands.push(
      {
        id: 'cmd-lookup',
        label: t('palette.lookUp', trimmed),
        icon: BookMarked,
        shortcut: shortcutLabel('define'),
        run: () => {
          close();
          ui().lookUp(trimmed);
        },
      },
      {
        id: 'cmd-addword',
        label: t('palette.addWord', trimmed),
        icon: Plus,
        run: () => addWord(trimmed),
      },
    );
  }

  const fixed: Array<Omit<PaletteRow, 'run'> & { act: () => void }> = [
    {
      id: 'cmd-new',
      label: t('nav.newNote'),
      icon: FileText,
      shortcut: shortcutLabel('newNote'),
      act: () => startNewNote(),
    },
    {
      id: 'cmd-new-listening',
      label: t('palette.newListening'),
      icon: GraduationCap,
      act: () => startNewNote({ listening: true }),
    },
    {
      id: 'cmd-dashboard',
      label: t('nav.dashboard'),
      icon: LayoutDashboard,
      act: () => ui().go('dashboard'),
    },
    {
      id: 'cmd-vocabulary',
      label: t('nav.vocabulary'),
      icon: BookMarked,
      act: () => ui().openVocabulary('all'),
    },
    {
      id: 'cmd-favorites',
      label: t('nav.favorites'),
      icon: Star,
      act: () => ui().openVocabulary('favorites'),
    },
    {
      id: 'cmd-review',
      label: t('nav.review'),
      icon: GraduationCap,
      act: () => ui().startReview(),
    },
    {
      id: 'cmd-focus',
      label: t('common.focusMode'),
      icon: Command,
      shortcut: shortcutLabel('focusMode'),
      act: () => ui().toggleFocusMode(),
    },
    {
      id: 'cmd-settings',
      label: t('nav.settings'),
      icon: Settings,
      act: () => ui().go('settings'),
    },
  ];
  for (const { act, ...row } of fixed) {
    if (!row.label.toLocaleLowerCase(locale).includes(needle)) continue;
    commands.push({
      ...row,
      run: () => {
        close();
        act();
      },
    });
  }

  const groups: PaletteGroup[] = [];
  if (commands.length > 0) {
    groups.push({ key: 'commands', title: t('palette.commands'), rows: commands });
  }
  if (results && results.notes.length > 0) {
    groups.push({
      key: 'notes',
      title: t('search.notes'),
      rows: results.notes.map((note) => ({
        id: `note-${note.id}`,
        label: note.title.trim() === '' ? t('notes.untitled') : note.title,
        detail: <Snippet text={note.snippet} />,
        icon: note.isListening ? GraduationCap : FileText,
        run: () => {
          close();
          void notesStore.getState().open(note.id);
          ui().go('editor');
        },
      })),
    });
  }
  if (results && results.vocabulary.length > 0) {
    groups.push({
      key: 'vocabulary',
      title: t('search.vocabulary'),
      rows: results.vocabulary.map((word) => ({
        id: `word-${word.id}`,
        label: word.word,
        detail: <Snippet text={word.snippet} />,
        icon: BookMarked,
        run: () => {
          close();
          ui().openVocabulary('all');
          ui().showWord(word.id);
        },
      })),
    });
  }
  if (results && results.tags.length > 0) {
    groups.push({
      key: 'tags',
      title: t('search.tags'),
      rows: results.tags.map((tag) => ({
        id: `tag-${tag.id}`,
        label: tag.name,
        icon: Tag,
        run: () => {
          close();
          ui().openVocabulary('all', [tag.id]);
        },
      })),
    });
  }
  return groups;
}
