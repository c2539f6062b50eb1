import {
  useId,
  type ChangeEvent,
  type InputHTMLAttributes,
  type ReactNode,
  type TextareaHTMLAttributes,
  type SelectHTMLAttributes,
} from 'react';
import { ChevronDown } from 'lucide-react';
import { cx } from './cx';

export function Field({
  label,
  description,
  hint,
  inline = false,
  children,
}: {
  label: ReactNode;
  description?: ReactNode;
  hint?: ReactNode;
  inline?: boolean;
  children: (ids: { id: string; describedBy: string | undefined }) => ReactNode;
}) {
  const id = useId();
  const descriptionId = useId();
  const hasDescription = description != null && description !== '';
  return (
    <div className={cx('field', inline && 'field--inline')}>
      <div className="field__head">
        <label htmlFor={id}>{label}</label>
        {hint != null && hint !== '' && <span className="field__hint">{hint}</span>}
      </div>
      <div className="field__control">
        {children({ id, describedBy: hasDescription ? descriptionId : undefined })}
      </div>
      {hasDescription && (
        <div className="field__description" id={descriptionId}>
          {description}
        </div>
      )}
    </div>
  );
}

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  onValueChange?: (value: string) => void;
}

export function Input({ onValueChange, onChange, className, ...rest }: InputProps) {
  return (
    <input
      className={cx('input', className)}
      onChange={(e: ChangeEvent<HTMLInputElement>) => {
        onChange?.(e);
        onValueChange?.(e.target.value);
      }}
      {...rest}
    />
  );
}

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  onValueChange?: (value: string) => void;
}

export function Textarea({ onValueChange, onChange, rows = 3, className, ...rest }: TextareaProps) {
  return (
    <textarea
      className={cx('input', 'input--multiline', className)}
      rows={rows}
      onChange={(e) => {
        onChange?.(e);
        onValueChange?.(e.target.value);
      }}
      {...rest}
    />
  );
}

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
}

export interface SelectProps<V extends string> extends Omit<
  SelectHTMLAttributes<HTMLSelectElement>,
  'value' | 'onChange'
> {
  value: V;
  options: ReadonlyArray<SelectOption<V>>;
  onValueChange: (value: V) => void;
}

export function Select<V extends string>({
  value,
  options,
  onValueChange,
  className,
  ...rest
}: SelectProps<V>) {
  return (
    <div className={cx('select', className)}>
      <select
        className="select__input"
        value={value}
        onChange={(e) => onValueChange(e.target.value as V)}
        {...rest}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown className="select__arrow" size={14} aria-hidden="true" />
    </div>
  );
}

export interface SwitchProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'type' | 'checked' | 'onChange'
> {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

export function Switch({ checked, onCheckedChange, disabled, className, ...rest }: SwitchProps) {
  return (
    <span className={cx('switch', className)} data-checked={checked ? 'true' : 'false'}>
      <input
        type="checkbox"
        role="switch"
        className="switch__input"
        checked={checked}
        aria-checked={checked}
        disabled={disabled}
        onChange={(e) => onCheckedChange(e.target.checked)}
        {...rest}
      />
      <span className="switch__track" aria-hidden="true">
        <span className="switch__thumb" />
      </span>
    </span>
  );
}

export interface SegmentedOption<V extends string = string> {
  value: V;
  label: string;
  title?: string;
}

export function Segmented<V extends string>({
  value,
  options,
  onValueChange,
  label,
  size = 'md',
}: {
  value: V;
  options: ReadonlyArray<SegmentedOption<V>>;
  onValueChange: (value: V) => void;
  label: string;
  size?: 'sm' | 'md';
}) {
  const name = useId();
  return (
    <div className={cx('segmented', `segmented--${size}`)} role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <label
          key={o.value}
          className="segmented__option"
          data-selected={o.value === value ? 'true' : 'false'}
          title={o.title ?? o.label}
        >
          <input
            type="radio"
            className="sr-only"
            name={name}
            value={o.value}
            checked={o.value === value}
            onChange={() => onValueChange(o.value)}
          />
          {o.label}
        </label>
      ))}
    </div>
  );
}
