import { useEffect, useRef, useState } from 'react';
import { Copy, Database, Download, Keyboard, RotateCcw, Trash2, Upload } from 'lucide-react';
import { useT, type Activity } from '../i18n';
import {
  Button,
  ConfirmDialog,
  Kbd,
  SectionTitle,
  Spinner,
  fileDialogs,
  focusIsLost,
  formatBytes,
  formatNumber,
  useAsync,
} from '../kit';
import { toAppError } from '../shell/appError';
import {
  backupDatabaseCopy,
  backupExport,
  backupInspect,
  settingsClearCache,
  settingsStorageInfo,
} from '../shell/ipcClient';
import type { BackupSummary } from '../shell/types';
import { SHORTCUTS, alternateLabels, shortcutLabel, type ShortcutAction } from '../shortcuts';
import { notesStore } from '../stores/notesStore';
import { settingsStore } from '../stores/settingsStore';
import { toastError, toastSuccess } from '../stores/toastStore';
import { RestoreDialog } from './RestoreDialog';

export type DataAction = 'export' | 'inspect' | 'database' | 'caches';

export const DATA_ACTION_ACTIVITY: Readonly<Record<DataAction, Activity>> = {
  export: 'backup',
  inspect: 'restore',
  caches: 'delete',
  database: 'backup',
};

export function DataCard() {
  const t = useT();
  const info = useAsync(() => settingsStorageInfo(), []);
  const [running, setRunning] = useState<DataAction | null>(null);
  const [summary, setSummary] = useState<BackupSummary | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  // A busy button is disabled, which takes the keyboard focus from it: it gets the focus back
  // once enabled, unless the focus went somewhere else meanwhile (a dialog it opened).
  const pressed = useRef<HTMLElement | null>(null);
  const restoreButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const button = pressed.current;
    if (running !== null || !button) return;
    pressed.current = null;
    if (focusIsLost()) button.focus();
  }, [running]);

  const run = async (action: DataAction, steps: () => Promise<void>) => {
    const active = document.activeElement;
    pressed.current = active instanceof HTMLElement && active !== document.body ? active : null;
    setRunning(action);
    try {
      await steps();
    } catch (err) {
      toastError(toAppError(err), DATA_ACTION_ACTIVITY[action]);
    } finally {
      // Whatever ran last is over: no button stays busy.
      setRunning(null);
      info.reload();
    }
  };

  const exportBackup = () =>
    run('export', async () => {
      await notesStore.getState().flush();
      const path = await fileDialogs.backupExportPath();
      if (path === null) return;
      const result = await backupExport(path);
      toastSuccess(t('settings.backupSaved'), result.path);
    });

  const inspectBackup = () =>
    run('inspect', async () => {
      const path = await fileDialogs.backupToRestore();
      if (path === null) return;
      setSummary(await backupInspect(path));
    });

  const copyDatabase = () =>
    run('database', async () => {
      await notesStore.getState().flush();
      const path = await fileDialogs.databaseCopyPath();
      if (path === null) return;
      const result = await backupDatabaseCopy(path);
      toastSuccess(t('settings.dbCopied'), result.path);
    });

  const clearCaches = () =>
    run('caches', async () => {
      await settingsClearCache();
      toastSuccess(t('settings.cachesCleared'));
    });

  return (
    <section className="card">
      <SectionTitle icon={<Database size={15} />}>{t('settings.data')}</SectionTitle>
      {info.data ? (
        <dl className="datalist">
          <div className="datalist__row">
            <dt>{t('settings.version')}</dt>
            <dd>{info.data.appVersion}</dd>
          </div>
          <div className="datalist__row">
            <dt>{t('settings.dbSize')}</dt>
            <dd>{formatBytes(info.data.databaseBytes)}</dd>
          </div>
          <div className="datalist__row">
            <dt>{t('settings.cachedDefinitions')}</dt>
            <dd>{formatNumber(info.data.dictionaryCacheEntries)}</dd>
          </div>
          <div className="datalist__row">
            <dt>{t('settings.cachedTranslations')}</dt>
            <dd>{formatNumber(info.data.translationCacheEntries)}</dd>
          </div>
          <div className="datalist__row">
            <dt>{t('settings.dbPath')}</dt>
            <dd className="datalist__value--mono">{info.data.databasePath}</dd>
          </div>
        </dl>
      ) : (
        info.loading && <Spinner size={14} label={t('common.loading')} />
      )}
      <p className="card__foot">{t('settings.storageHint')}</p>
      <div className="settings__actions">
        <Button
          icon={<Download size={15} />}
          loading={running === 'export'}
          onClick={() => void exportBackup()}
        >
          {t('settings.exportBackup')}
        </Button>
        <Button
          ref={restoreButton}
          icon={<Upload size={15} />}
          loading={running === 'inspect'}
          onClick={() => void inspectBackup()}
        >
          {t('settings.importBackup')}
        </Button>
        <Button
          icon={<Copy size={15} />}
          loading={running === 'database'}
          onClick={() => void copyDatabase()}
        >
          {t('settings.copyDatabase')}
        </Button>
        <Button
          icon={<Trash2 size={15} />}
          loading={running === 'caches'}
          onClick={() => void clearCaches()}
        >
          {t('settings.clearCaches')}
        </Button>
        <Button
          variant="ghost"
          icon={<RotateCcw size={15} />}
          onClick={() => setConfirmReset(true)}
        >
          {t('settings.reset')}
        </Button>
      </div>
      <ConfirmDialog
        open={confirmReset}
        destructive
        title={t('settings.resetConfirm')}
        detail={t('settings.resetDetail')}
        confirmLabel={t('settings.reset')}
        onConfirm={() => {
          setConfirmReset(false);
          void settingsStore.getState().reset();
        }}
        onCancel={() => setConfirmReset(false)}
      />
      {summary && (
        <RestoreDialog
          summary={summary}
          onClose={() => {
            setSummary(null);
            // The dialog opened while its button was disabled, so it cannot know where it came
            // from: the focus goes back to that button here.
            restoreButton.current?.focus();
          }}
        />
      )}
    </section>
  );
}

const SHORTCUT_TEXT: Readonly<Record<ShortcutAction, string>> = {
  newNote: 'shortcut.newNote',
  save: 'shortcut.save',
  search: 'shortcut.search',
  palette: 'shortcut.palette',
  define: 'shortcut.define',
  saveWord: 'shortcut.saveWord',
  highlight: 'shortcut.highlight',
  markUnsure: 'shortcut.markUnsure',
  focusMode: 'shortcut.focusMode',
  cancel: 'shortcut.cancel',
  videoToggle: 'practice.toggle',
  videoBack: 'practice.back',
  videoForward: 'practice.forward',
  nextSpelling: 'practice.nextError',
};

export function ShortcutsCard() {
  const t = useT();
  return (
    <section className="card">
      <SectionTitle icon={<Keyboard size={15} />}>{t('settings.shortcuts')}</SectionTitle>
      <dl className="datalist">
        {SHORTCUTS.filter((d) => shortcutLabel(d.action) !== '').map(({ action }) => (
          <div key={action} className="datalist__row">
            <dt>{t(SHORTCUT_TEXT[action])}</dt>
            <dd>
              <Kbd>{shortcutLabel(action)}</Kbd>
              {alternateLabels(action).map((label) => (
                <span key={label} className="datalist__alias">
                  {' / '}
                  <Kbd>{label}</Kbd>
                </span>
              ))}
            </dd>
          </div>
        ))}
      </dl>
      <p className="card__foot">{t('shortcut.formatting')}</p>
    </section>
  );
}

export function AboutCard() {
  const t = useT();
  return (
    <section className="card">
      <SectionTitle>{t('settings.about')}</SectionTitle>
      <p className="settings__about">{t('settings.aboutText')}</p>
      <p className="settings__about">{t('settings.aboutOffline')}</p>
    </section>
  );
}
