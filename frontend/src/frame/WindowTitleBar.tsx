import { useEffect, type MouseEvent } from 'react';
import { Minus, Square, X } from 'lucide-react';
import { IconButton } from '../kit';
import { useT } from '../i18n';
import { appWindow, inDesktopShell } from '../shell/bridge';
import { uiStore } from '../stores/uiStore';
import { closeWindow } from './floatingMode';

function logged(action: string, run: () => Promise<unknown>): void {
  run().catch((err: unknown) => console.error(`[window] ${action} failed`, err));
}

/** The window's own title bar; the system frame is switched off while it is mounted. */
export function WindowTitleBar({ inShell = inDesktopShell }: { inShell?: boolean }) {
  const t = useT();
  const floating = uiStore((s) => s.floatingMode);

  useEffect(() => {
    if (inShell) logged('set_decorations', () => appWindow.setDecorations(false));
  }, [inShell]);

  if (!inShell || floating) return null;

  const onMouseDown = (event: MouseEvent) => {
    // The second press of a double-click must not start a drag.
    if (event.button === 0 && event.detail === 1) logged('drag', () => appWindow.startDragging());
  };

  return (
    <header className="window-titlebar">
      <div
        className="window-titlebar__drag"
        onMouseDown={onMouseDown}
        onDoubleClick={() => logged('toggle_maximize', () => appWindow.toggleMaximize())}
      >
        Kepra
      </div>
      <IconButton
        label={t('window.minimize')}
        icon={<Minus size={16} />}
        onClick={() => logged('minimize', () => appWindow.minimize())}
      />
      <IconButton
        label={t('window.maximize')}
        icon={<Square size={14} />}
        onClick={() => logged('toggle_maximize', () => appWindow.toggleMaximize())}
      />
      <IconButton
        label={t('common.close')}
        icon={<X size={17} />}
        onClick={() => logged('close', closeWindow)}
      />
    </header>
  );
}
