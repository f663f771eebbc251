import { useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { apiClient } from '../api/client';
import { errorText } from '../api/errorText';
import type { Me } from '../auth/me';
import { Dialog } from '../../ui';

function NewWorkspaceDialog({ onClose }: { onClose(): void }) {
  const qc = useQueryClient();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !name.trim()) return;
    setBusy(true);
    setError(null);
    try {
      await apiClient.post('/workspaces', { name: name.trim() });
      await qc.invalidateQueries();
      onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title="New workspace"
      description="You'll be admin; channels, DMs, and agents are scoped to it."
      onClose={onClose}
    >
      <form onSubmit={(e) => void submit(e)} className="stack">
        <label className="field">
          <span>Name</span>
          <input
            value={name}
            placeholder="Side Project"
            maxLength={100}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        {error && (
          <p className="form-alert" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={busy || !name.trim()}>
            {busy ? 'Creating…' : 'Create workspace'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function WorkspaceRail({ me }: { me: Me }) {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const switchTo = async (id: string) => {
    if (id === me.workspaceId) return;
    try {
      await apiClient.post('/workspaces/' + encodeURIComponent(id) + '/switch');
    } catch {
      return;
    }
    await qc.invalidateQueries({ predicate: (q) => q.queryKey[0] !== 'messages' });
    navigate('/', { replace: true });
  };
  return (
    <nav className="workspace-rail" aria-label="Workspaces">
      <ul>
        {(me.workspaces ?? []).map((w) => {
          const initial = Array.from((w.name ?? '').trim())[0]?.toUpperCase() ?? '?';
          const label = w.name + ' (@' + w.handle + ')';
          const active = w.id === me.workspaceId;
          return (
            <li key={w.id}>
              <button
                type="button"
                className={'rail-chip' + (active ? ' active' : '')}
                title={label}
                aria-label={label}
                aria-current={active ? 'true' : undefined}
                onClick={() => void switchTo(w.id)}
              >
                {initial}
              </button>
            </li>
          );
        })}
        {!me.spectator && (
          <li>
            <button
              type="button"
              className="rail-chip rail-add"
              title="Create a new workspace"
              aria-label="Create a new workspace"
              onClick={() => setCreating(true)}
            >
              +
            </button>
          </li>
        )}
      </ul>
      {creating && <NewWorkspaceDialog onClose={() => setCreating(false)} />}
    </nav>
  );
}
