import type { HTMLAttributes, ReactNode } from 'react';
import { Button } from './Button';
import { cx } from './cx';

export function Kbd({ children }: { children?: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

export interface SpinnerProps extends HTMLAttributes<HTMLSpanElement> {
  size?: number;
  label?: string;
}

export function Spinner({ size = 16, label = 'Loading', className, style, ...rest }: SpinnerProps) {
  return (
    <span
      role="status"
      aria-label={label}
      className={cx('spinner', className)}
      style={{ width: size, height: size, ...style }}
      {...rest}
    />
  );
}

export type BadgeTone = 'neutral' | 'accent' | 'success' | 'warning' | 'danger' | 'info';

export function Badge({
  tone = 'neutral',
  title,
  children,
}: {
  tone?: BadgeTone;
  title?: string;
  children?: ReactNode;
}) {
  return (
    <span className={cx('badge', `badge--${tone}`)} title={title}>
      {children}
    </span>
  );
}

export interface KitAction {
  label: string;
  run: () => void;
}

export function EmptyState({
  icon,
  title,
  message,
  action,
  compact = false,
}: {
  icon?: ReactNode;
  title?: ReactNode;
  message?: ReactNode;
  action?: KitAction;
  compact?: boolean;
}) {
  return (
    <div className={cx('empty', compact && 'empty--compact')}>
      {icon != null && (
        <div className="empty__icon" aria-hidden="true">
          {icon}
        </div>
      )}
      {title != null && <div className="empty__title">{title}</div>}
      {message != null && <div className="empty__message">{message}</div>}
      {action && (
        <Button size="sm" variant="secondary" onClick={action.run}>
          {action.label}
        </Button>
      )}
    </div>
  );
}

export function SectionTitle({
  icon,
  action,
  children,
}: {
  icon?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="section-title">
      {icon != null && (
        <span className="section-title__icon" aria-hidden="true">
          {icon}
        </span>
      )}
      <h3>{children}</h3>
      {action}
    </div>
  );
}

/** A chip that turns a choice on and off; `color`, when given, tints its border. */
export function ToggleChip({
  on,
  color,
  onToggle,
  children,
}: {
  on: boolean;
  color?: string;
  onToggle(): void;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      className="chip"
      data-on={on ? 'true' : 'false'}
      aria-pressed={on}
      style={color === undefined ? undefined : { borderColor: color || undefined }}
      onClick={onToggle}
    >
      {children}
    </button>
  );
}
