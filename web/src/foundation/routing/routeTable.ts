// The route table: every path the client knows, and whether the frame surrounds it.
export interface RouteDef {
  path: string;
  title: string;
  inFrame: boolean;
}

export const ROUTES: readonly RouteDef[] = [
  { path: '/signup', title: 'Sign up', inFrame: false },
  { path: '/login', title: 'Sign in', inFrame: false },
  { path: '/invite/:token', title: 'Invitation', inFrame: false },
  { path: '/new-team', title: 'Create a team', inFrame: false },
  { path: '/c/:id', title: 'Channel', inFrame: true },
  { path: '/d/:memberId', title: 'Direct message', inFrame: true },
  { path: '/members', title: 'Members', inFrame: true },
  { path: '/bots', title: 'Bots', inFrame: true },
  { path: '/board', title: 'Board', inFrame: true },
  { path: '/goals', title: 'Projects & Goals', inFrame: true },
  { path: '/files', title: 'Files', inFrame: true },
  { path: '/org', title: 'Org chart', inFrame: true },
  { path: '/skills', title: 'Skills', inFrame: true },
  { path: '/agents/:id', title: 'Agent', inFrame: true },
  { path: '/approvals', title: 'Approvals', inFrame: true },
  { path: '/needs-you', title: 'Needs you', inFrame: true },
  { path: '/analytics', title: 'Analytics', inFrame: true },
  { path: '/automation', title: 'Automation', inFrame: true },
  { path: '/platform', title: 'Platform', inFrame: true },
  { path: '/settings', title: 'Settings', inFrame: true },
  { path: '/reports', title: 'Reports', inFrame: true },
  { path: '/welcome', title: 'How it works', inFrame: true },
];
