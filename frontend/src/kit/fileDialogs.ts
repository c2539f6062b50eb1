import { dialog, type DialogFilter } from '../shell/bridge';
import { defaultBackupFileName } from '../shell/dayKey';
import { t } from '../i18n';

const MEDIA_AUDIO = ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'flac'];
const BACKUP_FILTERS: DialogFilter[] = [{ name: 'Kepra backup', extensions: ['json'] }];

async function openOne(titleKey: string, filters: DialogFilter[]): Promise<string | null> {
  return dialog.open(Object.freeze({ title: t(titleKey), filters }));
}

async function saveAs(
  titleKey: string,
  filters: DialogFilter[],
  defaultPath: string,
): Promise<string | null> {
  return dialog.save(Object.freeze({ title: t(titleKey), filters, defaultPath }));
}

export const fileDialogs = {
  choosePracticeMedia: () =>
    openOne('practice.chooseFile', [
      {
        name: 'Media files (Audio & Video)',
        extensions: ['mp4', 'mkv', 'webm', 'mov', ...MEDIA_AUDIO],
      },
      { name: 'Video files', extensions: ['mp4', 'mkv', 'webm', 'mov', 'avi'] },
      { name: 'Audio files', extensions: MEDIA_AUDIO },
    ]),
  chooseReadable: () =>
    openOne('reading.openFile', [
      { name: 'Readable files (PDF & text)', extensions: ['pdf', 'txt', 'md', 'markdown'] },
      { name: 'PDF', extensions: ['pdf'] },
      { name: 'Text', extensions: ['txt', 'md', 'markdown'] },
    ]),
  noteExportPath: (title: string, format: 'md' | 'txt') =>
    saveAs(
      'notes.export',
      [
        { name: 'Markdown', extensions: ['md', 'markdown'] },
        { name: 'Plain text', extensions: ['txt'] },
      ],
      `${safeFileName(title)}${format === 'md' ? '.md' : '.txt'}`,
    ),
  backupToRestore: () => openOne('settings.importBackup', BACKUP_FILTERS),
  backupExportPath: () => saveAs('settings.exportBackup', BACKUP_FILTERS, defaultBackupFileName()),
  databaseCopyPath: () =>
    saveAs(
      'settings.copyDatabase',
      [{ name: 'SQLite database', extensions: ['db', 'sqlite', 'sqlite3'] }],
      'pavendor.db',
    ),
};

/** The lower-cased text after the last dot of the file name; '' when there is none. */
export function fileExtension(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function readableKind(path: string): 'pdf' | 'text' {
  return fileExtension(path) === 'pdf' ? 'pdf' : 'text';
}

const AUDIO_EXTENSIONS = new Set([...MEDIA_AUDIO, 'wma', 'opus']);

export function mediaKind(path: string): 'audio' | 'video' {
  return AUDIO_EXTENSIONS.has(fileExtension(path)) ? 'audio' : 'video';
}

export function fileName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last === '' ? path : last;
}

export function safeFileName(title: string): string {
  const cleaned = title
    .replace(/[\\/:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .trim();
  return cleaned === '' ? 'note' : Array.from(cleaned).slice(0, 60).join('');
}
