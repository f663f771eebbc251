// The report dialog for a message or a member.
import { useRef, useState, useEffect } from 'react';
import { Dialog } from './platform';
import { sendReport } from './actions';
import { codePointLength, REPORT_REASONS, reportErrorText } from './reactions';

export function ReportDialog({
  target,
  label,
  onClose,
}: {
  target: { kind: 'message' | 'member'; id: string };
  label: string;
  onClose(): void;
}) {
  const [reason, setReason] = useState('');
  const [note, setNote] = useState('');
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const count = codePointLength(note);
  const trimmedOk = codePointLength(note.trim()) <= 500;
  useEffect(() => {
    if (done) closeRef.current?.focus();
  }, [done]);
  const submit = async () => {
    setSending(true);
    setError(null);
    try {
      await sendReport(target, reason, note.trim());
      setDone(true);
    } catch (err) {
      setError(reportErrorText(err));
    } finally {
      setSending(false);
    }
  };
  return (
    <Dialog
      title={done ? 'Report sent' : `⚑ Report ${label}`}
      onClose={onClose}
      className="report-dialog"
    >
      {done ? (
        <div className="report-done">
          <p>
            Thanks. The team&apos;s admins will review it. The person you reported isn&apos;t told.
          </p>
          <div className="dialog-actions">
            <button ref={closeRef} type="button" className="btn btn-primary" onClick={onClose}>
              Close
            </button>
          </div>
        </div>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (reason && trimmedOk && !sending) void submit();
          }}
        >
          <fieldset className="report-reasons">
            <legend>What&apos;s wrong?</legend>
            {REPORT_REASONS.map((r) => (
              <label key={r.value} className="radio-row">
                <input
                  type="radio"
                  name="report-reason"
                  value={r.value}
                  checked={reason === r.value}
                  onChange={() => setReason(r.value)}
                />
                {r.label}
              </label>
            ))}
          </fieldset>
          <label htmlFor="report-note" className="field-label">
            More detail <span className="muted">(optional)</span>
          </label>
          <textarea
            id="report-note"
            rows={3}
            value={note}
            onChange={(e) => setNote(e.target.value)}
          />
          <div className={count > 500 ? 'report-count over' : 'report-count'} aria-live="polite">
            {count}/500
          </div>
          {error && (
            <div role="alert" className="form-alert">
              {error}
            </div>
          )}
          <div className="dialog-actions">
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <button
              type="submit"
              className="btn btn-primary"
              disabled={!reason || !trimmedOk || sending}
            >
              {sending ? 'Sending…' : 'Send report'}
            </button>
          </div>
        </form>
      )}
    </Dialog>
  );
}
