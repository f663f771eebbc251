import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { errorText } from '../api/errorText';
import { queryKeys } from '../api/queryKeys';
import { t } from '../i18n';
import { Logo } from '../routing/Logo';
import { DeviceLoginPanel } from './DeviceLoginPanel';
import { authConfigQuery, postCredentials, registrationQuery, signInMode } from './me';

function EmailForm() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await postCredentials('/auth/login', { email, password });
      await qc.invalidateQueries({ queryKey: queryKeys.me() });
      navigate('/', { replace: true });
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <form className="auth-form" onSubmit={(e) => void submit(e)}>
      <label className="field">
        <span>Email</span>
        <input
          type="email"
          name="email"
          autoComplete="username"
          required
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      </label>
      <label className="field">
        <span>Password</span>
        <input
          type="password"
          name="password"
          autoComplete="current-password"
          required
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {error && (
        <p className="form-alert" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className="btn btn-primary btn-block" disabled={busy}>
        Sign in
      </button>
    </form>
  );
}

export function LoginScreen() {
  const navigate = useNavigate();
  const cfg = useQuery(authConfigQuery());
  const reg = useQuery(registrationQuery());
  const mode = signInMode({ data: cfg.data, isPending: cfg.isPending, error: cfg.error });
  const local = mode === 'local' || mode === 'local+sunforge';
  const done = (workspaceId: string | null) =>
    navigate(workspaceId ? '/' : '/new-team', { replace: true });

  return (
    <main className="auth-page">
      <div className="auth-card">
        <Logo />
        <p className="kicker">{t('login.kicker')}</p>
        {mode === 'sunforge' ? (
          <>
            <h1>{t('login.title')}</h1>
            <p className="auth-sub">{t('login.sub')}</p>
          </>
        ) : (
          <>
            <h1>Welcome back</h1>
            <p className="auth-sub">Sign in to your workspace.</p>
          </>
        )}
        {mode === 'pending' && <div className="placeholder-block" aria-busy="true" />}
        {mode === 'unreachable' && (
          <>
            <p className="form-alert" role="alert">
              {t('login.unreachable')}
            </p>
            <button
              type="button"
              className="btn"
              disabled={cfg.isFetching}
              onClick={() => void cfg.refetch()}
            >
              {t('login.tryAgain')}
            </button>
          </>
        )}
        {mode === 'sunforge' && <DeviceLoginPanel onDone={done} />}
        {local && <EmailForm />}
        {mode === 'local+sunforge' && (
          <>
            <div className="separator" role="separator">
              <span>or</span>
            </div>
            <DeviceLoginPanel onDone={done} />
          </>
        )}
        {local && reg.data?.open === true && (
          <p className="auth-alt">
            No workspace yet? <Link to="/signup">Create one</Link>
          </p>
        )}
      </div>
    </main>
  );
}
