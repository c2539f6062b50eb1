import { useEffect } from 'react';
import { IconButton } from '../kit';
import { useT } from '../i18n';
import { toastStore, type Toast } from '../stores/toastStore';

function ToastEntry({ toast }: { toast: Toast }) {
  const t = useT();
  const dismiss = () => toastStore.getState().dismiss(toast.id);
  useEffect(() => {
    // The clock starts when the entry is first drawn, not when it was pushed.
    if (toast.duration === 0) return;
    const timer = setTimeout(() => toastStore.getState().dismiss(toast.id), toast.duration);
    return () => clearTimeout(timer);
  }, [toast.id, toast.duration]);
  const isError = toast.tone === 'error';
  return (
    <div
      className={`toast toast--${toast.tone}`}
      role={isError ? 'alert' : 'status'}
      aria-live={isError ? 'assertive' : 'polite'}
    >
      <div className="toast__body">
        <div className="toast__message">{toast.message}</div>
        {toast.detail && (
          <div className="toast__detail" title={toast.detail}>
            {toast.detail}
          </div>
        )}
      </div>
      {toast.action && (
        <button
          type="button"
          className="toast__action"
          onClick={() => {
            toast.action?.run();
            dismiss();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <IconButton size="sm" label={t('toast.dismiss')} icon={'\u2715'} onClick={dismiss} />
    </div>
  );
}

export function Toaster() {
  const t = useT();
  const toasts = toastStore((s) => s.toasts);
  return (
    <div className="toaster" role="region" aria-label={t('toast.region')}>
      {toasts.map((toast) => (
        <ToastEntry key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
