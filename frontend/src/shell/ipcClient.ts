import { invoke } from './bridge';
import { toAppError } from './appError';
import { lastDayKeys } from './dayKey';
import type {
  AuthStatus,
  BackupExportResult,
  BackupImportMode,
  BackupImportResult,
  BackupSummary,
  ContributionResult,
  DailyWordCount,
  DashboardStats,
  SearchResults,
  Settings,
  StorageInfo,
  User,
} from './types';

/**
 * Calls a back-end command. Resolves with its result as sent; rejects with an AppError after
 * writing one console line. Undefined properties of `args` are dropped, so the back end sees
 * them as absent.
 */
export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (raw) {
    const error = toAppError(raw);
    console.error(`[ipc] ${name} failed: ${error.code} \u2014 ${error.message}`);
    throw error;
  }
}

/** Like invokeCommand, but resolves with `fallback` on any failure (still logged). */
export async function invokeOr<T>(
  name: string,
  fallback: T,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return await invokeCommand<T>(name, args);
  } catch {
    return fallback;
  }
}

export const settingsGet = () => invokeCommand<Settings>('settings_get');
export const settingsUpdate = (patch: Partial<Settings>) =>
  invokeCommand<Settings>('settings_update', { patch });
export const settingsReset = () => invokeCommand<Settings>('settings_reset');
export const settingsStorageInfo = () => invokeCommand<StorageInfo>('settings_storage_info');
export const settingsClearCache = () => invokeCommand<StorageInfo>('settings_clear_cache');

export const authRegister = (email: string, password: string, displayName?: string) =>
  invokeCommand<User>('auth_register', {
    email,
    password,
    displayName: displayName ? displayName : undefined,
  });
export const authLogin = (email: string, password: string) =>
  invokeCommand<User>('auth_login', { email, password });
export const authGoogle = () => invokeCommand<User>('auth_google');
export const authStatus = () => invokeCommand<AuthStatus>('auth_status');
export const authLogout = async (): Promise<void> => {
  await invokeCommand<null>('auth_logout');
};

export const statsDashboard = (now: Date = new Date()) =>
  invokeCommand<DashboardStats>('stats_dashboard', { days: lastDayKeys(7, now) });
export const statsDaily = (count = 14, now: Date = new Date()) =>
  invokeOr<DailyWordCount[]>('stats_daily', [], { days: lastDayKeys(count, now) });
export const searchGlobal = (query: string, limit?: number) =>
  invokeCommand<SearchResults>('search_global', { query, limit });
export const communityContribute = () => invokeCommand<ContributionResult>('community_contribute');

export const backupExport = (path: string) =>
  invokeCommand<BackupExportResult>('backup_export', { path });
export const backupInspect = (path: string) =>
  invokeCommand<BackupSummary>('backup_inspect', { path });
export const backupImport = (path: string, mode: BackupImportMode) =>
  invokeCommand<BackupImportResult>('backup_import', { path, mode });
export const backupDatabaseCopy = (path: string) =>
  invokeCommand<BackupExportResult>('backup_database_copy', { path });
