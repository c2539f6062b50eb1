import { useEffect, useRef, useState, type ReactNode } from 'react';
import { MoreHorizontal } from 'lucide-react';
import { IconButton, cx, focusIsLost } from '../kit';
import { useFloating, type Box } from '../kit/floating';

export interface RowMenuItem {
  key: string;
  label: string;
  icon?: ReactNode;
  danger?: boolean;
  run: () => void;
}

/**
 * A small pop-up menu behind an icon button: under the button, its right edge at the button's,
 * above it where only that has room; a scroll or a resize closes it.
 */
export function RowMenu({ label, items }: { label: string; items: RowMenuItem[] }) {
  const [anchor, setAnchor] = useState<Box | null>(null);
  const open = anchor !== null;
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const {
    ref: list,
    place,
    style,
  } = useFloating<HTMLDivElement>(anchor, {
    side: 'below',
    align: 'end',
    gap: 4,
    margin: 8,
  });

  useEffect(() => {
    if (!open) return;
    const close = () => setAnchor(null);
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // A menu item about to vanish would leave the focus on the page: it goes back to the button.
      const inside = root.current?.contains(document.activeElement) ?? false;
      close();
      if (inside || focusIsLost()) trigger.current?.focus();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);

  return (
    <div className="row-menu" ref={root}>
      <IconButton
        ref={trigger}
        size="sm"
        label={label}
        icon={<MoreHorizontal size={15} />}
        active={open}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(e) => {
          const { left, top, right, bottom } = e.currentTarget.getBoundingClientRect();
          setAnchor(open ? null : { left, top, right, bottom });
        }}
      />
      {open && (
        <div
          ref={list}
          className="row-menu__list"
          role="menu"
          aria-label={label}
          data-side={place?.side}
          style={style}
        >
          {items.map((item) => (
            <button
              key={item.key}
              type="button"
              role="menuitem"
              className={cx('row-menu__item', item.danger && 'row-menu__item--danger')}
              onClick={() => {
                setAnchor(null);
                // Before the item runs, so that a dialog it opens returns the focus to the button.
                trigger.current?.focus();
                item.run();
              }}
            >
              {item.icon != null && <span aria-hidden="true">{item.icon}</span>}
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
