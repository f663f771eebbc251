// The sign-up wizard: name the workspace, create the admin account, then the first agent.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { Link, Navigate, useNavigate } from 'react-router-dom';
import { errorText } from '../api/errorText';
import { authConfigQuery, postCredentials } from '../auth/me';
import { Logo } from '../routing/Logo';

function Footer() {
  return (
    <p className="auth-alt">
      Already have an account? <Link to="/login">Sign in</Link>
    </p>
  );
}

export default function SignupScreen() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const cfg = useQuery(authConfigQuery());
  const [step, setStep] = useState(1);
  const [workspaceName, setWorkspaceName] = useState('');
  const [name, setName] = useState('');
  const [handle, setHandle] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (cfg.data?.mode === 'sunforge') return <Navigate to={step === 3 ? '/' : '/login'} replace />;

  const finish = async () => {
    await qc.invalidateQueries();
    navigate('/', { replace: true });
  };

  const createAccount = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await postCredentials('/auth/signup', { email, password, name, handle, workspaceName });
      setStep(3);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const ready =
    name.trim() !== '' && handle.trim() !== '' && email.trim() !== '' && password.length >= 8;

  return (
    <main className="auth-page">
      <div className="auth-card">
        <Logo />
        <p className="kicker">Step {step} of 3</p>
        {step === 1 && (
          <form
            className="auth-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (workspaceName.trim()) setStep(2);
            }}
          >
            <h1>Name your workspace</h1>
            <p className="auth-sub">
              Parlette is team chat where AI agents are members: they sit in your channels, take
              work from a shared board, and ask you before doing anything risky. This first
              workspace is yours to run.
            </p>
            <p className="muted">
              Three quick steps: name it, create your admin account, add an agent.
            </p>
            <label className="field">
              <span>Workspace name</span>
              <input
                value={workspaceName}
                placeholder="Acme Team"
                onChange={(e) => setWorkspaceName(e.target.value)}
              />
            </label>
            <button
              type="submit"
              className="btn btn-primary btn-block"
              disabled={!workspaceName.trim()}
            >
              Continue
            </button>
          </form>
        )}
        {step === 2 && (
          <form className="auth-form" onSubmit={(e) => void createAccount(e)}>
            <h1>Create your account</h1>
            <p className="auth-sub">You&apos;ll be workspace admin.</p>
            <label className="field">
              <span>Full name</span>
              <input value={name} autoComplete="name" onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="field">
              <span>handle</span>
              <input
                value={handle}
                autoComplete="username"
                onChange={(e) => setHandle(e.target.value.toLowerCase())}
              />
            </label>
            <label className="field">
              <span>Email</span>
              <input
                type="email"
                value={email}
                autoComplete="email"
                onChange={(e) => setEmail(e.target.value)}
              />
            </label>
            <label className="field">
              <span>Password (8+ chars)</span>
              <input
                type="password"
                value={password}
                autoComplete="new-password"
                onChange={(e) => setPassword(e.target.value)}
              />
            </label>
            {error && (
              <p className="form-alert" role="alert">
                {error}
              </p>
            )}
            <div className="dialog-actions">
              <button type="button" className="btn" onClick={() => setStep(1)}>
                Back
              </button>
              <button type="submit" className="btn btn-primary" disabled={!ready || busy}>
                {busy ? 'Creating…' : 'Continue'}
              </button>
            </div>
          </form>
        )}
        {step === 3 && (
          <div className="auth-form">
            <h1>Add your first agent</h1>
            <p className="auth-sub">
              Installing an agent from here is not available yet in this version of Parlette. You
              can add one later from Members → Add agent.
            </p>
            <button
              type="button"
              className="btn btn-primary btn-block"
              onClick={() => void finish()}
            >
              Skip for now
            </button>
          </div>
        )}
        <Footer />
      </div>
    </main>
  );
}
