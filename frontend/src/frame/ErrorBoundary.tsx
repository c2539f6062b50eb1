import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Notice } from '../kit';
import { t } from '../i18n';

interface Props {
  resetKey: string;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  resetKey: string;
}

/** Keeps a screen that throws while drawing from taking the rest of the workspace down. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    // A different view always gets its chance to draw.
    if (props.resetKey !== state.resetKey) return { resetKey: props.resetKey, failed: false };
    return null;
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    console.error('[view] render failed', error);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="app__content-error">
        <Notice
          tone="error"
          title={t('app.crashTitle')}
          detail={t('app.crashDetail')}
          action={{ label: t('app.crashReload'), run: () => this.setState({ failed: false }) }}
        />
      </div>
    );
  }
}
