import { useState } from 'react';
import { FileDown, Headphones, Star, X } from 'lucide-react';
import { useT } from '../i18n';
import {
  Badge,
  Button,
  EmptyState,
  IconButton,
  Spinner,
  fileDialogs,
  formatNumber,
  readingTime,
  relativeTime,
  useAsync,
  type BadgeTone,
} from '../kit';
import { toAppError } from '../shell/appError';
import { invokeCommand } from '../shell/ipcClient';
import type { VocabularyItemRef } from '../shell/types';
import { isStuck } from '../stores/noteSaveMachine';
import { notesStore } from '../stores/notesStore';
import { toastError, toastSuccess } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import './NoteInfoPanel.css';

type ExportFormat = 'markdown' | 'txt';

interface NoteExportResult {
  path: string;
  format: ExportFormat;
  bytes: number;
}

const STATUS_TONES: Readonly<Record<string, BadgeTone>> = {
  new: 'info',
  learning: 'accent',
  difficult: 'warning',
  learned: 'success',
};

/** A note's title as the panel shows it and offers it as an export name. */
export function displayTitle(title: string, untitled: string): string {
  return title.trim() === '' ? untitled : title;
}

function Detail({ label, value }: { label: string; value: string }) {
  return (
    <div className="note-info__detail">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

/** Counts, dates, export and the words saved from the open note. */
export function NoteInfoPanel() {
  const t = useT();
  const note = notesStore((s) => s.current);
  const liveWords = notesStore((s) => s.liveWords);
  const liveChars = notesStore((s) => s.liveChars);
  const [exporting, setExporting] = useState<ExportFormat | null>(null);
  const noteId = note?.id ?? null;
  const saved = useAsync<VocabularyItemRef[]>(
    noteId === null
      ? null
      : () => invokeCommand('vocabulary_list', { filter: { sourceNoteId: noteId } }),
    [noteId],
  );

  const title = note ? displayTitle(note.title, t('notes.untitled')) : '\u2014';
  const close = () => uiStore.getState().closePanel();

  const exportAs = async (format: ExportFormat) => {
    if (!note || exporting) return;
    setExporting(format);
    try {
      // The file is written from the stored note, so the learner's unsaved typing goes in only
      // through this save; when it fails, its own toast says so and nothing is exported.
      await notesStore.getState().flush();
      const saved = notesStore.getState();
      if (isStuck(saved)) return;
      const name = saved.current?.id === note.id ? saved.current.title : note.title;
      const path = await fileDialogs.noteExportPath(
        displayTitle(name, t('notes.untitled')),
        format === 'markdown' ? 'md' : 'txt',
      );
      if (path === null) return;
      const result = await invokeCommand<NoteExportResult>('notes_export_file', {
        id: note.id,
        path,
      });
      toastSuccess(t('noteInfo.exported'), result.path);
    } catch (err) {
      toastError(toAppError(err), 'file');
    } finally {
      setExporting(null);
    }
  };

  return (
    <section className="note-info" aria-label={t('noteInfo.title')}>
      <header className="note-info__head">
        <div className="note-info__heading">
          <span className="note-info__eyebrow">{t('noteInfo.title')}</span>
          <h2 className="note-info__title">{title}</h2>
        </div>
        <IconButton size="sm" label={t('common.close')} icon={<X size={16} />} onClick={close} />
      </header>

      {!note ? (
        <div className="note-info__body">
          <EmptyState compact title={t('noteInfo.noNote')} message={t('noteInfo.noNoteHint')} />
        </div>
      ) : (
        <>
          <div className="note-info__body scroll-y">
            {(note.isListening || note.isFavorite) && (
              <div className="note-info__flags">
                {note.isListening && <Badge tone="accent">{t('notes.listeningMode')}</Badge>}
                {note.isFavorite && <Badge tone="info">{t('vocab.favorite')}</Badge>}
              </div>
            )}

            <dl className="note-info__details">
              <Detail label={t('editor.words')} value={formatNumber(liveWords)} />
              <Detail label={t('editor.characters')} value={formatNumber(liveChars)} />
              <Detail label={t('noteInfo.readingTime')} value={readingTime(liveWords)} />
              <Detail label={t('noteInfo.updated')} value={relativeTime(note.updatedAt)} />
              <Detail label={t('noteInfo.created')} value={relativeTime(note.createdAt)} />
            </dl>

            <section className="note-info__section">
              <h3 className="note-info__section-title">{t('noteInfo.export')}</h3>
              <div className="note-info__export">
                <Button
                  size="sm"
                  icon={<FileDown size={14} />}
                  loading={exporting === 'markdown'}
                  disabled={exporting !== null && exporting !== 'markdown'}
                  onClick={() => void exportAs('markdown')}
                >
                  {t('noteInfo.exportMd')}
                </Button>
                <Button
                  size="sm"
                  icon={<FileDown size={14} />}
                  loading={exporting === 'txt'}
                  disabled={exporting !== null && exporting !== 'txt'}
                  onClick={() => void exportAs('txt')}
                >
                  {t('noteInfo.exportTxt')}
                </Button>
              </div>
            </section>

            <section className="note-info__section">
              <h3 className="note-info__section-title">{t('noteInfo.savedWords')}</h3>
              {saved.loading ? (
                <Spinner label={t('common.loading')} />
              ) : !saved.data || saved.data.length === 0 ? (
                <p className="note-info__none">{t('noteInfo.noSavedWords')}</p>
              ) : (
                <ul className="note-info__words">
                  {saved.data.map((item) => (
                    <li key={item.id}>
                      <button
                        type="button"
                        className="note-info__word"
                        onClick={() => uiStore.getState().showWord(item.id)}
                      >
                        <span className="note-info__word-text">{item.word}</span>
                        {item.translation && (
                          <span className="note-info__word-translation">{item.translation}</span>
                        )}
                        <Badge tone={STATUS_TONES[item.status] ?? 'neutral'}>
                          {t(`vocab.status.${item.status}`)}
                        </Badge>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          </div>

          <footer className="note-info__foot">
            <IconButton
              label={note.isFavorite ? t('common.removeFavorite') : t('common.addFavorite')}
              icon={<Star size={16} />}
              active={note.isFavorite}
              onClick={() => void notesStore.getState().toggleFavorite(note.id)}
            />
            <IconButton
              label={t('notes.listeningMode')}
              icon={<Headphones size={16} />}
              active={note.isListening}
              onClick={() => void notesStore.getState().setListening(note.id, !note.isListening)}
            />
          </footer>
        </>
      )}
    </section>
  );
}
