import { useEffect, useRef, useState } from 'react';
import { Editor } from '@tiptap/core';
import { Selection } from '@tiptap/pm/state';
import { FilePlus, Headphones, Info, Star } from 'lucide-react';
import { EmptyState, IconButton } from '../kit';
import { t as translate, useT } from '../i18n';
import { shortcutLabel, startNewNote, useShortcuts } from '../shortcuts';
import { ListeningPractice } from '../practice/ListeningPractice';
import { clipNoteTitle } from '../notes/notesApi';
import { CONTENT_IN_EDITOR, notesStore, provideContent } from '../stores/notesStore';
import { settingsStore } from '../stores/settingsStore';
import { titleFocusStore } from '../stores/titleFocusStore';
import { toastInfo } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import { EditorStatusBar } from './EditorStatusBar';
import { EditorToolbar } from './EditorToolbar';
import { buildEditorExtensions } from './extensions';
import { clearFocusWord, findFocusRange, setFocusWord } from './focusWord';
import { ListeningBar } from './ListeningBar';
import { documentCounter } from './liveCounts';
import { SelectionBubble } from './SelectionBubble';
import { refreshSpelling, sharedSpellChecker, SpellMenu } from './spellcheckSlot';
import { termAtPosition, termForLookup } from './terms';
import './editor.css';

const spellcheckOn = () => settingsStore.getState().settings.spellcheckEnabled;

/**
 * The note's body as the learner last wrote it: the edits still waiting (after a failed save, or
 * made in an editor since closed) or on their way come before the note as last read or saved,
 * so that an editor opened on it again shows that text and goes on from there.
 */
function unsavedHtml(noteId: string): string | undefined {
  const { current, pending, sending } = notesStore.getState();
  if (current?.id !== noteId) return undefined;
  return pending.contentHtml ?? sending.contentHtml ?? current.contentHtml;
}

/**
 * The note's editor, built again (keeping its document) when the listening flag or the
 * language changes, since both change the placeholder; a language's texts that arrive after
 * the switch count as a change.
 */
function useNoteEditor(noteId: string, listening: boolean, mount: HTMLElement | null) {
  const text = useT();
  const [editor, setEditor] = useState<Editor | null>(null);
  const lastHtml = useRef<string | null>(null);

  useEffect(() => {
    if (!mount) return;
    const placeholder = listening
      ? text('editor.placeholderListening', shortcutLabel('markUnsure'))
      : text('editor.placeholder');
    const instance = new Editor({
      element: mount,
      extensions: buildEditorExtensions(placeholder, sharedSpellChecker(), spellcheckOn),
      content: lastHtml.current ?? unsavedHtml(noteId) ?? '',
      injectCSS: false,
      editorProps: {
        attributes: {
          class: 'tiptap editor__doc',
          spellcheck: 'false',
          role: 'textbox',
          'aria-multiline': 'true',
          'aria-label': text('editor.contentLabel'),
        },
        handleDOMEvents: {
          // The editor's own double-click hook runs only for a press that could start a drag,
          // which the second press of a double click on a word never is: the browser's event is.
          dblclick(view, event) {
            if (!settingsStore.getState().settings.lookupOnDoubleClick) return false;
            const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
            const found = at ? termAtPosition(view.state, at.pos) : null;
            if (found) uiStore.getState().lookUp(found.term, found.context);
            return false;
          },
        },
      },
    });
    instance.view.dispatch(
      instance.state.tr
        .setSelection(Selection.atEnd(instance.state.doc))
        .setMeta('addToHistory', false),
    );
    // Listening starts after the editor has settled its own structure (the trailing paragraph),
    // so opening a note is no edit.
    // The counts go to the store with every change; the text and the HTML, slow to build for a
    // long note, when a save reads them.
    let changed = false;
    const count = documentCounter(instance.schema);
    instance.on('update', ({ editor: e }) => {
      changed = true;
      notesStore.getState().edit(CONTENT_IN_EDITOR, count(e.state.doc), noteId);
    });
    const stopProviding = provideContent(noteId, () => {
      if (!changed) return null;
      changed = false;
      return { contentHtml: instance.getHTML(), contentText: instance.getText() };
    });
    setEditor(instance);
    return () => {
      stopProviding();
      lastHtml.current = instance.getHTML();
      if (changed) {
        const contentText = instance.getText();
        notesStore
          .getState()
          .edit({ contentHtml: lastHtml.current, contentText }, undefined, noteId);
      }
      instance.destroy();
      setEditor(null);
    };
  }, [noteId, listening, text, mount]);

  return editor;
}

function useFocusedWord(editor: Editor | null, noteId: string) {
  const focus = uiStore((s) => s.wordFocus);
  useEffect(() => {
    if (!editor) return;
    if (!focus || focus.noteId !== noteId) {
      clearFocusWord(editor.view);
      return;
    }
    const range = findFocusRange(editor.state.doc, focus.word);
    if (!range) {
      clearFocusWord(editor.view);
      toastInfo(translate('vocab.sourceNotFound', focus.word));
      return;
    }
    setFocusWord(editor.view, range);
    const frame = requestAnimationFrame(() => {
      editor.view.dom
        .querySelector('.word-focus')
        ?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    });
    return () => cancelAnimationFrame(frame);
  }, [editor, focus, noteId]);
}

function TitleField({ noteId, onEnter }: { noteId: string; onEnter: () => void }) {
  const t = useT();
  const title = notesStore((s) =>
    s.current?.id === noteId ? (s.pending.title ?? s.sending.title ?? s.current.title) : '',
  );
  const field = useRef<HTMLInputElement>(null);
  const wanted = titleFocusStore((s) => s.noteId === noteId);
  useEffect(() => {
    if (!wanted || !field.current) return;
    field.current.focus();
    titleFocusStore.setState({ noteId: null });
  }, [wanted]);
  return (
    <input
      ref={field}
      className="editor__title"
      type="text"
      value={title}
      placeholder={t('notes.untitled')}
      aria-label={t('editor.titleLabel')}
      spellCheck={false}
      // No maxLength: the browser counts it in UTF-16 units, which halves a title of emoji.
      onChange={(e) =>
        notesStore.getState().edit({ title: clipNoteTitle(e.target.value) }, undefined, noteId)
      }
      onBlur={() => void notesStore.getState().flush()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          onEnter();
        }
      }}
    />
  );
}

function OpenNote({ noteId }: { noteId: string }) {
  const t = useT();
  const note = notesStore((s) => s.current);
  const showStats = settingsStore((s) => s.settings.showEditorStats);
  const spellcheck = settingsStore((s) => s.settings.spellcheckEnabled);
  const floating = uiStore((s) => s.floatingMode);
  const [mount, setMount] = useState<HTMLDivElement | null>(null);
  const listening = note?.isListening ?? false;
  const editor = useNoteEditor(noteId, listening, mount);
  useFocusedWord(editor, noteId);

  const wordCount = note?.wordCount ?? 0;
  const charCount = note?.charCount ?? 0;
  useEffect(() => {
    // Counts typed since the save stay as they are.
    if (notesStore.getState().pending.contentText !== undefined) return;
    notesStore.setState({ liveWords: wordCount, liveChars: charCount });
  }, [noteId, wordCount, charCount]);

  const spellcheckSeen = useRef(spellcheck);
  useEffect(() => {
    if (!editor || spellcheckSeen.current === spellcheck) return;
    spellcheckSeen.current = spellcheck;
    editor.view.dispatch(refreshSpelling(editor.state.tr));
  }, [editor, spellcheck]);

  const lookUpAtCursor = () => {
    const found = editor && termForLookup(editor.state);
    if (!found) return false;
    uiStore.getState().lookUp(found.term, found.context);
    return true;
  };
  useShortcuts(
    {
      define: lookUpAtCursor,
      saveWord: lookUpAtCursor,
      highlight: () => {
        if (!editor) return false;
        editor.chain().focus().toggleHighlight({ color: 'yellow' }).run();
        return true;
      },
      markUnsure: () => {
        if (!editor || editor.state.selection.empty) return false;
        editor.chain().focus().toggleListeningStatus('unsure').run();
        return true;
      },
      save: () => {
        void notesStore.getState().flush();
      },
    },
    note !== null,
  );

  if (!note) return null;
  const favourite = note.isFavorite;
  return (
    <div className="editor" data-listening={listening ? 'true' : 'false'}>
      <div className="editor__head">
        <TitleField
          noteId={noteId}
          onEnter={() => {
            // The focus command waits for the next frame; keys typed meanwhile must already
            // reach the document, not the title.
            editor?.view.focus();
            editor?.commands.focus();
          }}
        />
        <IconButton
          label={favourite ? t('common.removeFavorite') : t('common.addFavorite')}
          icon={<Star size={16} />}
          active={favourite}
          onClick={() => void notesStore.getState().toggleFavorite(noteId)}
        />
        <IconButton
          label={listening ? t('editor.listeningOff') : t('editor.listeningOn')}
          icon={<Headphones size={16} />}
          active={listening}
          onClick={() => void notesStore.getState().setListening(noteId, !listening)}
        />
        <IconButton
          label={t('noteInfo.title')}
          icon={<Info size={16} />}
          onClick={() => uiStore.getState().showNoteInfo()}
        />
      </div>
      {editor && <EditorToolbar editor={editor} />}
      {editor && listening && <ListeningBar editor={editor} />}
      <ListeningPractice
        noteId={noteId}
        noteText={() => editor?.getText() ?? ''}
        floating={floating}
      >
        <div className="editor__scroll">
          <div className="editor__mount" ref={setMount} />
        </div>
      </ListeningPractice>
      {showStats && <EditorStatusBar />}
      {editor && <SelectionBubble editor={editor} />}
      {editor && <SpellMenu editor={editor} />}
    </div>
  );
}

/** The open note, or an invitation to start one. */
export function NoteEditor() {
  const t = useT();
  const noteId = notesStore((s) => s.current?.id ?? null);
  const reloads = notesStore((s) => s.reloads);
  if (noteId === null) {
    return (
      <div className="editor editor--empty">
        <EmptyState
          icon={<FilePlus size={22} />}
          title={t('editor.noNote')}
          message={t('editor.noNoteHint')}
          action={{ label: t('nav.newNote'), run: () => startNewNote() }}
        />
      </div>
    );
  }
  // A note shown again as stored gets a new editor, which starts from the stored text.
  return <OpenNote key={`${noteId}:${reloads}`} noteId={noteId} />;
}
