// The frame around every signed-in screen: top bar, rail, sidebar, main area, profile panel.
import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import { Link, Outlet, useLocation } from 'react-router-dom';
import { apiClient } from '../api/client';
import { queryKeys } from '../api/queryKeys';
import { meQuery, signOut, type Me } from '../auth/me';
import { UpdateOfferBar } from '../shell/views';
import { useShell } from '../store/shellStore';
import { uiStore, useUi, type DirectoryMember } from '../store/uiStore';
import { Menu } from '../../ui';
import { Avatar } from './Avatar';
import { DetailsPanel } from './DetailsPanel';
import { conversationList, spectatorActivityText } from './gate';
import { Logo } from './Logo';
import { Sidebar } from './Sidebar';
import { useSlots } from './useSlots';
import { WorkspaceRail } from './WorkspaceRail';
import { useNavigate } from 'react-router-dom';

const SUNFORGE_SITE = 'https://sunforge.app/';

function SpectatorBanner() {
  const convs = useQuery({
    queryKey: queryKeys.conversations(),
    queryFn: () => apiClient.get('/conversations'),
  });
  let newest: number | null = null;
  for (const c of conversationList(convs.data)) {
    const v = c.lastMessageAt ? Date.parse(c.lastMessageAt) : NaN;
    if (Number.isFinite(v) && (newest === null || v > newest)) newest = v;
  }
  return (
    <div className="spectator-banner" role="note">
      <span className="live-mark">
        <span className="live-dot" aria-hidden="true" /> LIVE
      </span>
      <span>{spectatorActivityText(newest, Date.now())}</span>
      <a href={SUNFORGE_SITE} target="_blank" rel="noreferrer">
        Get Sunforge →
      </a>
    </div>
  );
}

function useDirectoryFeed() {
  const members = useQuery({
    queryKey: queryKeys.members(),
    queryFn: () =>
      apiClient.get<{ humans?: DirectoryMember[]; agents?: DirectoryMember[] }>('/members'),
  });
  useEffect(() => {
    const d = members.data;
    if (!d) return;
    uiStore.getState().setDirectory([...(d.humans ?? []), ...(d.agents ?? [])]);
  }, [members.data]);
}

function TopBar({ me }: { me: Me }) {
  const open = useUi((s) => s.mobileDrawerOpen);
  const slots = useSlots();
  const navigate = useNavigate();
  const handle = me.user?.handle ? '@' + me.user.handle : 'me';
  const spectator = me.spectator === true;
  return (
    <header className="shell-topbar">
      <button
        type="button"
        className="icon-btn menu-toggle"
        aria-label={open ? 'Close menu' : 'Open menu'}
        aria-expanded={open}
        onClick={() => uiStore.getState().toggleMobileDrawer()}
      >
        <span aria-hidden="true">☰</span>
      </button>
      <Link to="/" className="product-mark" aria-label="Parlette">
        <Logo small />
        <span className="product-name" aria-hidden="true">
          Parlette
        </span>
      </Link>
      <div className="topbar-search">{slots.SearchBox && <slots.SearchBox />}</div>
      {!spectator && (
        <div className="topbar-actions">
          {slots.NotificationsBell && <slots.NotificationsBell />}
          <Menu
            label={'Account · ' + handle}
            className="account-menu"
            button={<Avatar name={me.user?.name} size="sm" photo={me.user?.avatarUrl ?? null} />}
            items={[
              { label: 'Members', onSelect: () => navigate('/members') },
              { label: 'Settings', onSelect: () => navigate('/settings') },
              { label: 'Sign out (' + handle + ')', danger: true, onSelect: () => void signOut() },
            ]}
          />
        </div>
      )}
    </header>
  );
}

export function AppLayout() {
  const me = useQuery(meQuery()).data;
  const { pathname } = useLocation();
  const drawer = useUi((s) => s.mobileDrawerOpen);
  const update = useShell((s) => s.update);
  const slots = useSlots();
  useDirectoryFeed();
  useEffect(() => uiStore.getState().closeMobileDrawer(), [pathname]);
  if (!me) return null;
  const spectator = me.spectator === true;
  const cls = [
    'shell',
    spectator && 'spectating',
    drawer && 'drawer-open',
    update && 'has-statusbar',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className={cls}>
      {spectator && <SpectatorBanner />}
      <TopBar me={me} />
      <div className="shell-body">
        <WorkspaceRail me={me} />
        <Sidebar me={me} />
        {drawer && (
          <button
            type="button"
            className="drawer-scrim"
            aria-label="Close menu"
            onClick={() => uiStore.getState().closeMobileDrawer()}
          />
        )}
        <main className="shell-main" id="main">
          <Outlet />
        </main>
        {slots.ThreadPane && <slots.ThreadPane />}
        <DetailsPanel me={me} />
      </div>
      {slots.FileViewer && <slots.FileViewer />}
      <UpdateOfferBar />
    </div>
  );
}
