// The client's top level after boot: session gate, redirects, frame-level reactions, routes.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useEffect, useSyncExternalStore, type ComponentType } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { apiClient } from '../api/client';
import { fileTokenService } from '../api/fileToken';
import { queryKeys } from '../api/queryKeys';
import { sessionMode } from '../api/session';
import { meQuery, registrationQuery, type Me } from '../auth/me';
import { eventBus } from '../events';
import { ShellNotices } from '../shell/views';
import { applyRealtimeEvent, startRealtimeTimers } from '../store/realtime';
import { useShell } from '../store/shellStore';
import { uiStore } from '../store/uiStore';
import { CenteredText } from '../../ui';
import { AppLayout } from './AppLayout';
import { conversationList, gateRedirect } from './gate';
import { ROUTES } from './routeTable';
import { currentSlots } from './slots';
import { useFeaturesLoaded, useSlots } from './useSlots';

const LoginScreen = lazy(() =>
  import('../auth/LoginScreen').then((m) => ({ default: m.LoginScreen })),
);
const NotAvailable = lazy(() => import('./screens/NotAvailable'));
const WelcomePage = lazy(() => import('./screens/WelcomePage'));
const SettingsScreen = lazy(() => import('./screens/SettingsScreen'));
const SignupScreen = lazy(() => import('../account/SignupScreen'));
const NewTeamScreen = lazy(() => import('../account/NewTeamScreen'));

/** After an outage the server could not replay: everything but message lists goes stale. */
export async function refreshAfterResync(qc: QueryClient): Promise<void> {
  await qc.invalidateQueries({ predicate: (q) => q.queryKey[0] !== 'messages' });
  try {
    await currentSlots().refreshMessageLists?.(qc);
  } catch {
    // the next live event or scroll refreshes them
  }
}

function useFileTokenSettled(): boolean {
  return useSyncExternalStore(
    (l) => fileTokenService.subscribe(l),
    () => fileTokenService.settled(),
  );
}

/** Frame-level reactions: the bus follows the user record, the file token follows it in token mode. */
function useSessionEffects(me: Me | null | undefined) {
  const qc = useQueryClient();
  useEffect(() => {
    const offFeed = eventBus.on((ev) => applyRealtimeEvent(uiStore, ev));
    const stopTimers = startRealtimeTimers(uiStore);
    const offBus = eventBus.on((ev) => {
      if (ev.type === 'bus.resynced') void refreshAfterResync(qc);
      else if (ev.type === 'bus.unauthorized')
        void qc.invalidateQueries({ queryKey: queryKeys.me() });
      else if (ev.type === 'membership.revoked' && ev.scope === 'workspace') {
        void qc.invalidateQueries({ queryKey: queryKeys.me() });
      }
    });
    return () => {
      offFeed();
      stopTimers();
      offBus();
    };
  }, [qc]);

  useEffect(() => {
    if (!me) return;
    eventBus.connect();
    return () => eventBus.disconnect();
  }, [me]);

  useEffect(() => {
    if (!me || sessionMode() !== 'token') return;
    fileTokenService.start();
    return () => fileTokenService.stop();
  }, [me]);
}

function IndexRedirect() {
  const q = useQuery({
    queryKey: queryKeys.conversations(),
    queryFn: () => apiClient.get('/conversations'),
  });
  // A link that waited for sign-in is about to take the user where it points.
  const linkWaiting = useShell((s) => s.linkAwaitingSignIn);
  if (linkWaiting || !q.isSuccess) return null;
  const first = conversationList(q.data).find((c) => c.kind === 'channel');
  return <Navigate to={first ? '/c/' + first.id : '/welcome'} replace />;
}

function screenFor(
  path: string,
  title: string,
  inFrame: boolean,
  slotScreens: Record<string, ComponentType | undefined>,
  loaded: boolean,
) {
  const Slot = slotScreens[path];
  if (Slot) return <Slot />;
  if (!loaded && inFrame) return <CenteredText>loading…</CenteredText>;
  if (path === '/login') return <LoginScreen />;
  if (path === '/welcome') return <WelcomePage />;
  if (path === '/signup') return <SignupScreen />;
  if (path === '/settings') return <SettingsScreen />;
  if (path === '/new-team') return <NewTeamScreen />;
  return <NotAvailable title={title} inFrame={inFrame} />;
}

export function AppRoot() {
  const slots = useSlots();
  // Mounted beside the gate, not inside the frame: deep links also act while signed out.
  return (
    <>
      {slots.FrameEffects && <slots.FrameEffects />}
      <SessionGate />
    </>
  );
}

function SessionGate() {
  const me = useQuery(meQuery());
  const reg = useQuery(registrationQuery());
  const location = useLocation();
  const settled = useFileTokenSettled();
  const slots = useSlots();
  const loaded = useFeaturesLoaded();
  const user = me.data ?? null;
  useSessionEffects(me.isPending ? undefined : user);

  if (me.isPending || (user && sessionMode() === 'token' && !settled)) {
    return <CenteredText>loading…</CenteredText>;
  }
  const to = gateRedirect({
    path: location.pathname,
    signedIn: user !== null,
    hasWorkspace: !!user?.workspaceId,
    registrationOpen: reg.isSuccess ? reg.data.open : null,
  });
  if (to !== null) return <Navigate to={to} replace />;

  const screens = slots.screens ?? {};
  return (
    <>
      <ShellNotices />
      <Suspense fallback={<CenteredText>loading…</CenteredText>}>
        <Routes>
          {ROUTES.filter((r) => !r.inFrame).map((r) => (
            <Route
              key={r.path}
              path={r.path}
              element={screenFor(r.path, r.title, false, screens, loaded)}
            />
          ))}
          <Route element={<AppLayout />}>
            <Route index element={<IndexRedirect />} />
            {ROUTES.filter((r) => r.inFrame).map((r) => (
              <Route
                key={r.path}
                path={r.path}
                element={screenFor(r.path, r.title, true, screens, loaded)}
              />
            ))}
          </Route>
        </Routes>
      </Suspense>
    </>
  );
}
