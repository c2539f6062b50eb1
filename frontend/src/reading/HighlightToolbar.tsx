import { Eraser } from 'lucide-react';
import { useT } from '../i18n';
import { IconButton } from '../kit';
import { useFloating } from '../kit/floating';
import { toolbarFloat, type Rect } from './marks';
import { HIGHLIGHT_COLORS, type HighlightColor } from './readingStorage';

const COLOR_KEYS: Record<HighlightColor, string> = {
  yellow: 'reading.colorYellow',
  green: 'reading.colorGreen',
  blue: 'reading.colorBlue',
  pink: 'reading.colorPink',
  orange: 'reading.colorOrange',
};

export interface HighlightToolbarProps {
  tokens: readonly string[];
  anchor: Rect;
  /** The foot of the screen's header: the toolbar goes above the selection only clear of it. */
  top?: number;
  highlights: ReadonlyMap<string, HighlightColor>;
  onPick(color: HighlightColor): void;
  onErase(): void;
}

/** Colours for the selected words, floating by the selection. */
export function HighlightToolbar({
  tokens,
  anchor,
  top = 0,
  highlights,
  onPick,
  onErase,
}: HighlightToolbarProps) {
  const t = useT();
  const { ref, place, style } = useFloating<HTMLDivElement>(anchor, toolbarFloat(anchor, top));
  const anyHighlighted = tokens.some((k) => highlights.has(k));
  return (
    <div
      className="hl-toolbar"
      role="toolbar"
      aria-label={t('reading.highlight')}
      ref={ref}
      data-side={place?.side}
      style={style}
      // Pressing a button must not take the text selection away.
      onMouseDown={(e) => e.preventDefault()}
    >
      {HIGHLIGHT_COLORS.map((color) => {
        const pressed = tokens.every((k) => highlights.get(k) === color);
        return (
          <button
            key={color}
            type="button"
            className="hl-toolbar__swatch"
            data-color={color}
            aria-label={t(COLOR_KEYS[color])}
            title={t(COLOR_KEYS[color])}
            aria-pressed={pressed}
            onClick={() => onPick(color)}
          />
        );
      })}
      <span className="hl-toolbar__divider" aria-hidden="true" />
      <IconButton
        size="sm"
        label={t('reading.removeHighlight')}
        icon={<Eraser size={15} />}
        disabled={!anyHighlighted}
        onClick={onErase}
      />
    </div>
  );
}
