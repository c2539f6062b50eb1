import type { PointerEvent } from 'react';
import { Check, GripHorizontal, X } from 'lucide-react';
import { Button, IconButton } from '../kit';
import { useT } from '../i18n';
import { appWindow, inDesktopShell } from '../shell/bridge';
import { uiStore } from '../stores/uiStore';
import { exitFloatingMode } from './floatingMode';

export function FloatingBar() {
  const t = useT();
  const busy = uiStore((s) => s.floatingBusy);
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    if (inDesktopShell) {
      appWindow.startDragging().catch((err: unknown) => console.warn('Window drag failed', err));
    }
  };
  return (
    <header className="floating-bar">
      <div
        className="floating-bar__handle"
        title={t('floating.drag')}
        onPointerDown={onPointerDown}
      >
        <GripHorizontal size={16} aria-hidden="true" /> Kepra
      </div>
      <Button
        size="sm"
        variant="ghost"
        icon={<Check size={15} />}
        loading={busy}
        onClick={() => void exitFloatingMode()}
      >
        {t('floating.finish')}
      </Button>
      <IconButton
        size="sm"
        label={t('floating.finishClose')}
        icon={<X size={15} />}
        disabled={busy}
        onClick={() => void exitFloatingMode()}
      />
    </header>
  );
}
