import { AppError } from '../shell/appError';
import { invokeCommand, invokeOr } from '../shell/ipcClient';

export interface SpeakingSession {
  id: string;
  mode: string;
  scenarioId: string | null;
  startedAt: number;
  endedAt: number | null;
  fluencyScore: number | null;
  vocabularyScore: number | null;
  grammarScore: number | null;
  pronunciationScore: number | null;
  overallScore: number | null;
  cefrLevel: string | null;
  summary: string | null;
  strengths: string | null;
  improvements: string | null;
  title: string | null;
}

export interface SpeakingMessage {
  id: number;
  sessionId: string;
  role: string;
  content: string;
  audioPath: string | null;
  createdAt: number;
}

export interface SpeakingError {
  id: number;
  sessionId: string;
  messageId: number | null;
  errorText: string;
  correction: string;
  explanationUz: string | null;
  errorType: string;
  createdAt: number;
}

export interface SpeakingSuggestion {
  id: number;
  word: string;
  reasonUz: string | null;
  example: string | null;
  cefr: string | null;
  added: boolean;
}

export interface SpeakingSessionDetail extends SpeakingSession {
  messages: SpeakingMessage[];
  errors: SpeakingError[];
  suggestions: SpeakingSuggestion[];
}

export const FINISH_TIMEOUT_MS = 30_000;

/** Races a call against a timer; the call itself is not cancelled. */
export function withTimeout<T>(call: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new AppError('PROVIDER_UNAVAILABLE', 'the request timed out', true)),
      ms,
    );
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export const speakingStartSession = () =>
  invokeCommand<SpeakingSession>('speaking_start_session', { mode: 'free_talk', scenarioId: null });

export const speakingLogTurn = (
  sessionId: string,
  role: 'user' | 'assistant',
  content: string,
  audioBase64: string | null,
  mimeType: string | null,
) => invokeCommand<null>('speaking_log_turn', { sessionId, role, content, audioBase64, mimeType });

export const speakingEndSession = (sessionId: string) =>
  withTimeout(
    invokeCommand<SpeakingSessionDetail>('speaking_end_session', { sessionId }),
    FINISH_TIMEOUT_MS,
  );

export const speakingGetSession = (sessionId: string) =>
  invokeCommand<SpeakingSessionDetail>('speaking_get_session', { sessionId });

export const speakingListSessions = (limit = 20) =>
  invokeOr<SpeakingSession[]>('speaking_list_sessions', [], { limit });

export const speakingRenameSession = (sessionId: string, title: string) =>
  invokeCommand<null>('speaking_rename_session', { sessionId, title });

export const speakingDeleteSession = (sessionId: string) =>
  invokeCommand<null>('speaking_delete_session', { sessionId });

export const speakingMarkSuggestionAdded = (suggestionId: number) =>
  invokeCommand<null>('speaking_mark_suggestion_added', { suggestionId });

export const speakingMemoryContext = () => invokeOr<string>('speaking_memory_context', '');

/** The base64 of a recording (the part after the data URL's first comma) and its type. */
export async function encodeRecording(
  blob: Blob | null | undefined,
): Promise<{ audioBase64: string | null; mimeType: string | null }> {
  if (!blob || blob.size === 0) return { audioBase64: null, mimeType: null };
  const dataUrl = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the recording could not be read'));
    reader.readAsDataURL(blob);
  });
  return {
    audioBase64: dataUrl.slice(dataUrl.indexOf(',') + 1),
    mimeType: blob.type || 'audio/webm',
  };
}
