// Block and report controls of the member profile panel.
import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { errorText, type ProfileActionsProps } from './platform';
import { useBlocks, useDirectory, useOwn } from './hooks';
import { setBlocked } from './actions';
import { ReportDialog } from './ReportDialog';

export function ProfileActions({ memberId }: ProfileActionsProps) {
  const qc = useQueryClient();
  const { me, memberId: own, spectator } = useOwn();
  const { blocked, moderationAvailable } = useBlocks();
  const directory = useDirectory();
  const [reporting, setReporting] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!moderationAvailable || spectator || memberId === own) return null;
  const isBlocked = blocked.has(memberId);
  const toggle = async () => {
    setBusy(true);
    setError(null);
    try {
      await setBlocked(qc, me?.workspaceId, memberId, !isBlocked);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="profile-moderation">
      <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void toggle()}>
        {isBlocked ? 'Unblock' : 'Block'}
      </button>
      <button type="button" className="btn btn-sm" onClick={() => setReporting(true)}>
        Report
      </button>
      {error && (
        <div className="form-alert" role="alert">
          {error}
        </div>
      )}
      {reporting && (
        <ReportDialog
          target={{ kind: 'member', id: memberId }}
          label={directory[memberId]?.name || 'this person'}
          onClose={() => setReporting(false)}
        />
      )}
    </div>
  );
}
