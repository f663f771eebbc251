import { useNavigate } from 'react-router-dom';
import type { Me } from '../auth/me';
import { useUi, uiStore } from '../store/uiStore';
import { Avatar } from './Avatar';
import { displayPresence, isAgent } from './presence';
import { startResize } from './resize';
import { currentStatus } from './status';
import { StatusLine } from './StatusViews';
import { useSlots } from './useSlots';

export function DetailsPanel({ me }: { me: Me }) {
  const id = useUi((s) => s.detailsMemberId);
  const member = useUi((s) => (id ? s.directory[id] : undefined));
  const presence = useUi((s) => (id ? s.presence[id] : undefined));
  const width = useUi((s) => s.detailsWidth);
  const navigate = useNavigate();
  const slots = useSlots();
  if (!id || !member) return null;
  const agent = isAgent(member);
  const spectator = me.spectator === true;
  const close = () => uiStore.getState().closeDetails();
  const pres = displayPresence(member, presence);
  const name = typeof member.name === 'string' ? member.name : '';
  const str = (k: string) => (typeof member[k] === 'string' ? (member[k] as string) : '');
  const agentId = str('agentId') || member.memberId;
  const status = currentStatus(member);
  return (
    <aside
      className="details-panel"
      style={{ width }}
      aria-label="Profile"
      onClick={(e) => e.stopPropagation()}
    >
      <div
        className="resize-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize profile panel"
        title="Drag to resize"
        onMouseDown={(e) => startResize(e, width, (w) => uiStore.getState().setDetailsWidth(w))}
      />
      <header className="panel-head">
        <h2>Profile</h2>
        <button type="button" className="icon-btn" aria-label="Close" title="Close" onClick={close}>
          ×
        </button>
      </header>
      <div className="profile-hero">
        <Avatar
          name={name}
          agent={agent}
          size="xl"
          presence={pres}
          photo={str('avatarUrl') || null}
          color={str('avatarColor') || null}
        />
        <h3>{name}</h3>
        {str('handle') && <p className="muted">@{str('handle')}</p>}
        {str('title') && <p className="muted">{str('title')}</p>}
      </div>
      <div className="profile-actions">
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            navigate('/d/' + member.memberId);
            close();
          }}
        >
          Message
        </button>
        {agent && (
          <button
            type="button"
            className="btn"
            onClick={() => {
              navigate('/agents/' + agentId);
              close();
            }}
          >
            Agent page
          </button>
        )}
        {!spectator && member.memberId !== me.memberId && slots.ProfileActions && (
          <slots.ProfileActions memberId={member.memberId} isAgent={agent} />
        )}
      </div>
      <dl className="facts">
        {!spectator && str('email') && (
          <>
            <dt>Email</dt>
            <dd>{str('email')}</dd>
          </>
        )}
        {agent && str('agentKind') && (
          <>
            <dt>Kind</dt>
            <dd>{str('agentKind')}</dd>
          </>
        )}
        <dt>Status</dt>
        <dd>{pres}</dd>
        {!agent && status && (
          <>
            <dt>Status message</dt>
            <dd>
              <StatusLine member={member} />
            </dd>
          </>
        )}
        {agent && str('brief') && (
          <>
            <dt>Brief</dt>
            <dd className="brief">{str('brief')}</dd>
          </>
        )}
      </dl>
    </aside>
  );
}
