export { AppRoot, refreshAfterResync } from './AppRoot';
export { AppLayout } from './AppLayout';
export { Avatar, presenceClass, type AvatarProps, type AvatarSize } from './Avatar';
export { DetailsPanel } from './DetailsPanel';
export { MemberHoverCard } from './HoverCard';
export { Logo } from './Logo';
export { Sidebar } from './Sidebar';
export { WorkspaceRail } from './WorkspaceRail';
export { StatusEmoji, StatusLine } from './StatusViews';
export {
  clearsText,
  currentStatus,
  statusLabel,
  type CurrentStatus,
  type StatusFields,
} from './status';
export { displayPresence, isAgent } from './presence';
export { startResize } from './resize';
export { ROUTES, type RouteDef } from './routeTable';
export { conversationList, gateRedirect, isAuthScreen, spectatorActivityText } from './gate';
export {
  currentSlots,
  featuresLoaded,
  registerSlots,
  type FrameSlots,
  type ProfileActionsProps,
} from './slots';
export { installFeature, loadFeatures } from './features';
export { useFeaturesLoaded, useSlots } from './useSlots';
export {
  applyTheme,
  chooseTheme,
  initTheme,
  readThemeChoice,
  resolveTheme,
  type Theme,
  type ThemeChoice,
} from './theme';
export { readBoardLastSeen, unseenCount, writeBoardLastSeen } from './boardSeen';
