import type { ReactNode } from 'react';
import type { AppError } from '../shell/appError';
import { errorDetail, errorTitle, errorTone, isRetryable, useT, type Activity } from '../i18n';
import type { KitAction } from './Basics';
import { Button } from './Button';
import { cx } from './cx';

export type NoticeTone = 'info' | 'success' | 'warning' | 'error';

export function Notice({
  tone = 'info',
  title,
  detail,
  action,
}: {
  tone?: NoticeTone;
  title?: ReactNode;
  detail?: ReactNode;
  action?: KitAction;
}) {
  return (
    <div className={cx('notice', `notice--${tone}`)} role={tone === 'error' ? 'alert' : 'status'}>
      <div className="notice__title">{title}</div>
      {detail != null && detail !== '' && <div className="notice__detail">{detail}</div>}
      {action && (
        <div>
          <Button size="sm" variant="ghost" onClick={action.run}>
            {action.label}
          </Button>
        </div>
      )}
    </div>
  );
}

/** Shows a failure by its activity and code; the back end's own message is never displayed. */
export function ErrorNotice({
  error,
  activity = 'load',
  onRetry,
}: {
  error: AppError;
  activity?: Activity;
  onRetry?: () => void;
}) {
  const t = useT();
  return (
    <Notice
      tone={errorTone(error)}
      title={errorTitle(error, activity)}
      detail={errorDetail(error, activity)}
      action={
        onRetry && isRetryable(error) ? { label: t('common.retry'), run: onRetry } : undefined
      }
    />
  );
}
