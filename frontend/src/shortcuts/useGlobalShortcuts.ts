import { notesStore } from '../stores/notesStore';
import { titleFocusStore } from '../stores/titleFocusStore';
import { uiStore } from '../stores/uiStore';
import { useShortcuts } from './useShortcuts';

let creating = false;

/**
 * Starts a new note and shows the editor (the sidebar, Ctrl+N, the palette, the dashboard); its
 * title takes the focus once it is open.
 */
export function startNewNote(options: { listening?: boolean } = {}): void {
  // Keys typed before the note opens must neither press the button again (Space and Enter
  // would create one note each) nor land in the note that was open.
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
  // A double click or a doubled Ctrl+N arrives while the first note is still being made; it
  // must not make a second empty note.
  if (!creating) {
    creating = true;
    void notesStore
      .getState()
      .create(options)
      .then((note) => {
        if (note && notesStore.getState().current?.id === note.id) {
          titleFocusStore.setState({ noteId: note.id });
        }
      })
      .finally(() => {
        creating = false;
      });
  }
  uiStore.getState().go('editor');
}

/** The workspace's own shortcuts; the desktop shell calls this once while it is mounted. */
export function useGlobalShortcuts(): void {
  const floating = uiStore((s) => s.floatingMode);
  const openPalette = () => uiStore.getState().setPalette(true);
  useShortcuts(
    {
      palette: openPalette,
      search: openPalette,
      newNote: () => startNewNote(),
      save: () => {
        void notesStore.getState().flush();
      },
      focusMode: () => uiStore.getState().toggleFocusMode(),
    },
    !floating,
  );
}
