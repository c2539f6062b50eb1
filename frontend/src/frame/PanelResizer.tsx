import { useLayoutEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import {
  PANEL_DEFAULT,
  PANEL_MAX,
  PANEL_MIN,
  PANEL_STEP,
  clampPanelWidth,
  forgetPanelWidth,
  readPanelWidth,
  writePanelWidth,
} from './panelWidth';

const WIDTH_PROPERTY = '--panel-width';

export function PanelResizer() {
  const ref = useRef<HTMLDivElement>(null);

  const frame = () => ref.current?.closest<HTMLElement>('.app') ?? null;
  const renderedWidth = () => ref.current?.parentElement?.getBoundingClientRect().width ?? 0;
  const apply = (width: number) => frame()?.style.setProperty(WIDTH_PROPERTY, `${width}px`);

  useLayoutEffect(() => {
    const stored = readPanelWidth();
    if (stored !== null)
      ref.current?.closest<HTMLElement>('.app')?.style.setProperty(WIDTH_PROPERTY, `${stored}px`);
  }, []);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const handle = event.currentTarget;
    const root = frame();
    const startX = event.clientX;
    const startWidth = renderedWidth();
    try {
      handle.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a nicety; moves still reach the window listeners below.
    }
    handle.dataset.dragging = 'true';
    if (root) root.dataset.resizing = 'true';
    const onMove = (e: globalThis.PointerEvent) => {
      // Moving left widens the panel, which sits on the right.
      apply(clampPanelWidth(startWidth + startX - e.clientX));
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      delete handle.dataset.dragging;
      if (root) delete root.dataset.resizing;
      writePanelWidth(renderedWidth());
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const step =
      event.key === 'ArrowLeft' ? PANEL_STEP : event.key === 'ArrowRight' ? -PANEL_STEP : 0;
    if (step === 0) return;
    event.preventDefault();
    const width = clampPanelWidth(renderedWidth() + step);
    apply(width);
    writePanelWidth(width);
  };

  const onDoubleClick = () => {
    frame()?.style.removeProperty(WIDTH_PROPERTY);
    forgetPanelWidth();
  };

  return (
    <div
      ref={ref}
      className="app__panel-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize panel"
      aria-valuemin={PANEL_MIN}
      aria-valuemax={PANEL_MAX}
      tabIndex={0}
      title={`Drag to resize \u00b7 double-click to reset (${PANEL_DEFAULT}px)`}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onDoubleClick={onDoubleClick}
    />
  );
}
