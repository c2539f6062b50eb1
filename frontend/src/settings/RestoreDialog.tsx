import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { Button, Field, Modal, Notice, Segmented, focusIsLost, formatDate } from '../kit';
import { toAppError } from '../shell/appError';
import { backupImport } from '../shell/ipcClient';
import type { BackupImportMode, BackupSummary } from '../shell/types';
import { dataStores } from '../stores/dataStores';
import { notesStore } from '../stores/notesStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { settingsStore } from '../stores/settingsStore';
import { toastError, toastSuccess } from '../stores/toastStore';

/** Restores a backup and reloads everything the workspace shows from the database. */
async function restoreBackup(path: string, mode: BackupImportMode) {
  const notes = notesStore.getState();
  await notes.closeCurrent();
  const result = await backupImport(path, mode);
  const vocabulary = vocabularyStore.getState();
  dataStores.review.endReview();
  await settingsStore.getState().load();
  await Promise.all([
    notes.refresh(),
    vocabulary.refresh(),
    vocabulary.loadTags(),
    vocabulary.loadGroups(),
  ]);
  return result;
}

export function RestoreDialog({
  summary,
  onClose,
}: {
  summary: BackupSummary;
  onClose: () => void;
}) {
  const t = useT();
  const [mode, setMode] = useState<BackupImportMode>('merge');
  const [acknowledged, setAcknowledged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [warnings, setWarnings] = useState<string[]>([]);
  const done = warnings.length > 0;
  // The Restore button loses the focus while it is busy (disabled); once the restore answers, the
  // focus goes back to it, or to the Close button that takes its place.
  const footButton = useRef<HTMLButtonElement>(null);
  const ran = useRef(false);

  useEffect(() => {
    if (busy || !ran.current) return;
    ran.current = false;
    if (focusIsLost()) footButton.current?.focus();
  }, [busy]);

  const restore = async () => {
    ran.current = true;
    setBusy(true);
    try {
      const result = await restoreBackup(summary.path, mode);
      toastSuccess(
        t(
          'backup.done',
          t.count('backup.notesCount', result.notesImported, result.notesImported),
          t.count('backup.wordsCount', result.vocabularyImported, result.vocabularyImported),
        ),
      );
      if (result.warnings.length === 0) onClose();
      else setWarnings(result.warnings);
    } catch (err) {
      toastError(toAppError(err), 'restore');
    } finally {
      setBusy(false);
    }
  };

  // A restore once started runs to its end: the dialog stays until it answers, so that what it
  // restored and skipped is shown.
  const close = () => {
    if (!busy) onClose();
  };

  return (
    <Modal
      open
      title={t('backup.title')}
      description={t('backup.exportedAt', formatDate(summary.exportedAt))}
      onClose={close}
      closeOnBackdrop={false}
      footer={
        done ? (
          <Button ref={footButton} variant="primary" onClick={onClose}>
            {t('common.close')}
          </Button>
        ) : (
          <>
            <Button onClick={close} disabled={busy}>
              {t('common.cancel')}
            </Button>
            <Button
              ref={footButton}
              variant={mode === 'replace' ? 'danger' : 'primary'}
              loading={busy}
              disabled={mode === 'replace' && !acknowledged}
              onClick={() => void restore()}
            >
              {t('backup.restore')}
            </Button>
          </>
        )
      }
    >
      <div className="restore">
        <p className="restore__counts">
          {t(
            'backup.contains',
            t.count('backup.notesCount', summary.notes, summary.notes),
            t.count('backup.wordsCount', summary.vocabulary, summary.vocabulary),
            t.count('backup.tagsCount', summary.tags, summary.tags),
          )}
        </p>
        <p className="restore__file">{summary.path}</p>
        {done ? (
          <Notice
            tone="warning"
            title={t('backup.warningsTitle')}
            detail={warnings.join(' \u00b7 ')}
          />
        ) : (
          <>
            <Field
              label={t('backup.mode')}
              description={t(
                mode === 'merge' ? 'backup.mode.mergeHint' : 'backup.mode.replaceHint',
              )}
            >
              {() => (
                <Segmented<BackupImportMode>
                  size="sm"
                  label={t('backup.mode')}
                  value={mode}
                  onValueChange={(next) => {
                    setMode(next);
                    setAcknowledged(false);
                  }}
                  options={[
                    { value: 'merge', label: t('backup.mode.merge') },
                    { value: 'replace', label: t('backup.mode.replace') },
                  ]}
                />
              )}
            </Field>
            {mode === 'replace' && (
              <label className="restore__ack">
                <input
                  type="checkbox"
                  checked={acknowledged}
                  onChange={(e) => setAcknowledged(e.target.checked)}
                />
                <span>{t('backup.confirmReplace')}</span>
              </label>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
