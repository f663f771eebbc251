import { Component, useEffect, useState, type ErrorInfo, type ReactNode } from 'react';
import { t } from '../i18n';
import { reportClientError } from '../reporter';
import { shellStore, useShell } from '../store/shellStore';
import { shellBridge } from './bridge';
import { describeInstallError } from './boot';

export function BootErrorScreen({ error }: { error: string }) {
  return (
    <main className="boot-error" role="alert">
      <p>{t('shell.bootError', { error })}</p>
    </main>
  );
}

const NOTICE_MS = 6000;

export function ShellNotices() {
  const secretDown = useShell((s) => s.secretDown);
  const notice = useShell((s) => s.notice);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => shellStore.getState().setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);
  if (!secretDown && !notice) return <div className="shell-notices" role="status" />;
  return (
    <div className="shell-notices" role="status">
      {secretDown && (
        <div className="shell-notice">
          <span>{t('shell.secretDown')}</span>
          <button
            type="button"
            className="icon-btn"
            aria-label={t('shell.dismiss')}
            onClick={() => shellStore.getState().setSecretDown(false)}
          >
            ×
          </button>
        </div>
      )}
      {notice && (
        <div className="shell-notice">
          <span>{t('shell.notice.' + notice)}</span>
          <button
            type="button"
            className="icon-btn"
            aria-label={t('shell.dismiss')}
            onClick={() => shellStore.getState().setNotice(null)}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}

export function UpdateOfferBar() {
  const version = useShell((s) => s.update);
  const [installing, setInstalling] = useState(false);
  if (!version) return null;
  const apply = async () => {
    const bridge = shellBridge();
    if (!bridge || installing) return;
    setInstalling(true);
    try {
      await bridge.invoke('update_apply');
    } catch (e) {
      const d = describeInstallError(e);
      reportClientError('error', d.name, d.message, '');
      setInstalling(false);
      shellStore.getState().setUpdate(null);
      shellStore.getState().setNotice('update_failed');
    }
  };
  return (
    <div className="update-bar" role="region" aria-label="Update">
      {installing ? (
        <span className="update-installing">
          <span className="pulse" aria-hidden="true" /> {t('shell.update.installing')}
        </span>
      ) : (
        <>
          <span>{t('shell.update', { version })}</span>
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void apply()}>
            {t('shell.update.apply')}
          </button>
          <button
            type="button"
            className="icon-btn"
            aria-label={t('shell.dismiss')}
            onClick={() => shellStore.getState().setUpdate(null)}
          >
            ×
          </button>
        </>
      )}
    </div>
  );
}

interface BoundaryState {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const e = error as { name?: unknown; message?: unknown; stack?: unknown } | null;
    const name = (e && typeof e.name === 'string' && e.name) || 'Error';
    const message = (e && typeof e.message === 'string' && e.message) || String(error);
    const stack = (
      (e && typeof e.stack === 'string' ? e.stack : '') +
      '\ncomponent stack:' +
      (info.componentStack ?? '')
    ).trim();
    reportClientError('error-boundary', name, message, stack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <main className="crash-screen" role="alert">
        <h1>{t('errors.boundary.title')}</h1>
        <p>{t('errors.boundary.body')}</p>
        <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
          {t('errors.boundary.reload')}
        </button>
      </main>
    );
  }
}
