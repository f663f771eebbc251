// Sign-in through the account platform: show a code, let the browser approve, poll for the end.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { apiClient } from '../api/client';
import { queryKeys } from '../api/queryKeys';
import { sessionMode, sessionToken } from '../api/session';
import { currentLocale, localizedErrorText, t } from '../i18n';
import { reportClientError } from '../reporter';
import { shellBridge } from '../shell/bridge';
import { openExternal } from '../shell/boot';
import {
  ProofMailbox,
  registerLoginProofListener,
  runDeviceLogin,
  type DeviceStart,
  type PollReply,
} from './deviceLogin';
import { UsageStatsCheckbox } from './UsageStatsCheckbox';
import { usageStats } from './usageStats';

type Provider = 'google' | 'github' | null;

type View =
  | { kind: 'idle'; alert?: string }
  | { kind: 'waiting'; provider: Provider; code?: string; url?: string };

export function buildVerifyUrl(verifyUrl: string, provider: Provider, inShell: boolean): string {
  try {
    const u = new URL(verifyUrl, window.location.href);
    if (provider) u.searchParams.set('provider', provider);
    if (inShell) u.searchParams.set('return', 'parlette');
    return u.toString();
  } catch {
    return verifyUrl;
  }
}

export function DeviceLoginPanel({ onDone }: { onDone(workspaceId: string | null): void }) {
  const qc = useQueryClient();
  const [view, setView] = useState<View>({ kind: 'idle' });
  const [copied, setCopied] = useState(false);
  const flow = useRef<{
    abort: AbortController;
    mailbox: ProofMailbox;
    code: string | null;
  } | null>(null);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  useEffect(() => {
    const off = registerLoginProofListener((userCode, proof) => {
      const f = flow.current;
      if (f && f.code !== null && f.code.toLowerCase() === userCode.toLowerCase()) {
        f.mailbox.offer(proof);
      }
    });
    return () => {
      off();
      flow.current?.abort.abort();
      flow.current = null;
    };
  }, []);

  const start = async (provider: Provider) => {
    flow.current?.abort.abort();
    setCopied(false);
    const f = {
      abort: new AbortController(),
      mailbox: new ProofMailbox(),
      code: null as string | null,
    };
    flow.current = f;
    const name = provider ?? 'email';
    usageStats.track('auth.login.clicked', { provider: name });
    setView({ kind: 'waiting', provider });
    const outcome = await runDeviceLogin({
      start: () => apiClient.post<DeviceStart>('/auth/device/start'),
      poll: (body) =>
        apiClient.post<PollReply>('/auth/device/poll', { ...body, session: sessionMode() }),
      sleep: (ms, signal) =>
        f.mailbox.sleep(ms, signal, {
          setTimeout: (fn, n) => setTimeout(fn, n),
          clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        }),
      now: () => Date.now(),
      signal: f.abort.signal,
      takeProof: () => f.mailbox.take(),
      onCode: ({ userCode, verifyUrl }) => {
        if (flow.current !== f) return;
        f.code = userCode;
        const bridge = shellBridge();
        const url = buildVerifyUrl(verifyUrl, provider, bridge !== null);
        if (bridge) void openExternal(bridge, url);
        setView({ kind: 'waiting', provider, code: userCode, url });
      },
    });
    if (flow.current !== f) return;
    f.code = null;
    switch (outcome.kind) {
      case 'cancelled':
        setView({ kind: 'idle' });
        return;
      case 'approved': {
        usageStats.track('auth.login.succeeded', { provider: name });
        if (typeof outcome.reply.sessionToken === 'string' && outcome.reply.sessionToken) {
          sessionToken.set(outcome.reply.sessionToken);
        }
        await qc.invalidateQueries({ queryKey: queryKeys.me() });
        flow.current = null;
        onDoneRef.current(outcome.reply.workspaceId ?? null);
        return;
      }
      case 'expired':
        usageStats.track('auth.login.failed', { provider: name, reason: 'expired' });
        setView({ kind: 'idle', alert: t('login.expired') });
        return;
      case 'denied':
        usageStats.track('auth.login.failed', { provider: name, reason: 'denied' });
        setView({ kind: 'idle', alert: t('login.denied') });
        return;
      case 'error':
        usageStats.track('auth.login.failed', { provider: name, reason: outcome.code });
        reportClientError(
          'error',
          'DeviceLoginError',
          'device login failed (' + name + '): ' + Array.from(outcome.code).slice(0, 200).join(''),
          '',
        );
        setView({ kind: 'idle', alert: localizedErrorText(outcome.code, currentLocale()) });
    }
  };

  const cancel = () => {
    const f = flow.current;
    if (!f || view.kind !== 'waiting') return;
    usageStats.track('auth.login.cancelled', { provider: view.provider ?? 'email' });
    f.code = null;
    f.abort.abort();
    flow.current = null;
    setView({ kind: 'idle' });
  };

  const copy = async (url: string) => {
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  if (view.kind === 'waiting') {
    return (
      <section className="device-login" aria-label={t('login.title')} aria-busy={!view.code}>
        {view.code ? (
          <>
            <p className="device-code-label">{t('login.code')}</p>
            <p className="device-code" data-testid="device-code">
              {view.code}
            </p>
            <div className="device-actions">
              <a className="btn btn-primary" href={view.url} target="_blank" rel="noreferrer">
                {t('login.open')}
              </a>
              <button type="button" className="btn" onClick={() => void copy(view.url ?? '')}>
                {copied ? t('login.copied') : t('login.copy')}
              </button>
            </div>
          </>
        ) : (
          <div className="placeholder-block" aria-hidden="true" />
        )}
        <p className="device-waiting" role="status">
          {t('login.waiting')}
        </p>
        <button type="button" className="btn btn-ghost" onClick={cancel}>
          {t('login.cancel')}
        </button>
      </section>
    );
  }

  return (
    <section className="device-login" aria-label={t('login.title')}>
      {view.alert && (
        <p className="form-alert" role="alert">
          {view.alert}
        </p>
      )}
      <div className="provider-buttons">
        <button type="button" className="btn btn-provider" onClick={() => void start('google')}>
          {t('login.google')}
        </button>
        <button type="button" className="btn btn-provider" onClick={() => void start('github')}>
          {t('login.github')}
        </button>
        <button type="button" className="btn btn-provider" onClick={() => void start(null)}>
          {t('login.email')}
        </button>
      </div>
      <p className="device-foot">{t('login.foot')}</p>
      <UsageStatsCheckbox compact />
    </section>
  );
}
