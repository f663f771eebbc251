// First team creation for a signed-in user without a workspace.
import { useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { ApiError, apiClient } from '../api/client';
import { queryKeys } from '../api/queryKeys';
import { currentLocale, localizedErrorText, t } from '../i18n';
import { Logo } from '../routing/Logo';

export default function NewTeamScreen() {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (busy || !trimmed) return;
    setBusy(true);
    setError(null);
    try {
      await apiClient.post('/workspaces', { name: trimmed });
      await Promise.all([
        qc.invalidateQueries({ queryKey: queryKeys.me() }),
        qc.invalidateQueries({ queryKey: queryKeys.conversations() }),
      ]);
      navigate('/', { replace: true });
    } catch (err) {
      setError(localizedErrorText(err instanceof ApiError ? err.message : null, currentLocale()));
      setBusy(false);
    }
  };
  return (
    <main className="auth-page">
      <form className="auth-card" onSubmit={(e) => void submit(e)}>
        <Logo />
        <p className="kicker">{t('newteam.kicker')}</p>
        <h1>{t('newteam.title')}</h1>
        <p className="auth-sub">{t('newteam.hint')}</p>
        <label className="field">
          <span>{t('newteam.name')}</span>
          <input
            required
            maxLength={100}
            value={name}
            placeholder={t('newteam.placeholder')}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        {error && (
          <p className="form-alert" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="btn btn-primary btn-block" disabled={busy || !name.trim()}>
          {t('newteam.create')}
        </button>
      </form>
    </main>
  );
}
