import { Check, Loader2 } from 'lucide-react';
import { useT } from '../i18n';
import { formatNumber, readingTime, relativeTime } from '../kit';
import { notesStore } from '../stores/notesStore';

export function SaveIndicator() {
  const t = useT();
  const status = notesStore((s) => s.saveStatus);
  const lastSavedAt = notesStore((s) => s.lastSavedAt);
  let content = null;
  if (status === 'saving') {
    content = (
      <>
        <Loader2 className="savestate__spin" size={13} aria-hidden="true" />
        {t('editor.saving')}
      </>
    );
  } else if (status === 'saved') {
    content = (
      <>
        <Check size={13} aria-hidden="true" />
        {t('editor.saved')}
      </>
    );
  } else if (status === 'pending') {
    content = t('editor.unsaved');
  } else if (status === 'error') {
    content = (
      <button
        type="button"
        className="savestate--error"
        onClick={() => void notesStore.getState().flush()}
      >
        {t('editor.saveFailed')}
      </button>
    );
  } else if (lastSavedAt !== null) {
    content = t('editor.savedAgo', relativeTime(lastSavedAt));
  }
  return (
    <span className="savestate" data-status={status} aria-live="polite">
      {content}
    </span>
  );
}

export function EditorStatusBar() {
  const t = useT();
  const words = notesStore((s) => s.liveWords);
  const chars = notesStore((s) => s.liveChars);
  const today = notesStore((s) => s.wordsToday);
  return (
    <div className="statusbar">
      <SaveIndicator />
      <span className="statusbar__divider" aria-hidden="true" />
      <span className="statusbar__count">
        <b>{formatNumber(words)}</b> {t.count('editor.words', words)}
      </span>
      <span className="statusbar__count">
        <b>{formatNumber(chars)}</b> {t.count('editor.characters', chars)}
      </span>
      <span className="statusbar__muted">{readingTime(words)}</span>
      {today > 0 && (
        <>
          <span className="statusbar__divider" aria-hidden="true" />
          <span className="statusbar__muted">{t('editor.wordsToday', formatNumber(today))}</span>
        </>
      )}
    </div>
  );
}
