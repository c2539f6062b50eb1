import { create } from 'zustand';
import type { AppError } from '../shell/appError';
import { errorDetail, errorTitle, errorTone, isRetryable, t, type Activity } from '../i18n';

export type ToastTone = 'info' | 'success' | 'warning' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  tone: ToastTone;
  message: string;
  duration: number;
  detail?: string;
  action?: ToastAction;
}

export interface ToastInput {
  tone: ToastTone;
  message: string;
  detail?: string;
  action?: ToastAction;
  duration?: number;
}

export const DEFAULT_DURATIONS: Record<ToastTone, number> = {
  info: 3200,
  success: 2600,
  warning: 6000,
  error: 7000,
};

export const MAX_TOASTS = 3;

interface ToastState {
  toasts: Toast[];
  push(input: ToastInput): number;
  dismiss(id: number): void;
  clear(): void;
}

let nextId = 1;

export const toastStore = create<ToastState>()((set) => ({
  toasts: [],
  push(input) {
    const id = nextId++;
    const toast: Toast = {
      id,
      tone: input.tone,
      message: input.message,
      duration: input.duration ?? DEFAULT_DURATIONS[input.tone],
    };
    if (input.detail !== undefined) toast.detail = input.detail;
    if (input.action !== undefined) toast.action = input.action;
    set((s) => ({ toasts: [...s.toasts, toast].slice(-MAX_TOASTS) }));
    return id;
  },
  dismiss(id) {
    set((s) => ({ toasts: s.toasts.filter((toast) => toast.id !== id) }));
  },
  clear() {
    set({ toasts: [] });
  },
}));

export function toastInfo(message: string, detail?: string): number {
  return toastStore.getState().push({ tone: 'info', message, detail: detail || undefined });
}

export function toastSuccess(message: string, detail?: string): number {
  return toastStore.getState().push({ tone: 'success', message, detail: detail || undefined });
}

/** Shows a failure with the texts chosen by activity and code; never the back end's message. */
export function toastError(
  error: AppError,
  activity: Activity = 'load',
  retry?: () => void,
): number {
  const action = retry && isRetryable(error) ? { label: t('common.retry'), run: retry } : undefined;
  return toastStore.getState().push({
    tone: errorTone(error),
    message: errorTitle(error, activity),
    detail: errorDetail(error, activity),
    action,
  });
}
