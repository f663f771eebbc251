export {
  hasShellBridge,
  loadShellBridge,
  setShellBridge,
  shellBridge,
  SHELL_MARKER,
  type ShellBridge,
} from './bridge';
export {
  bootShell,
  createShellTokenStore,
  deliverDeepLink,
  describeInstallError,
  describeUpdateError,
  externalTarget,
  interceptExternalLinks,
  openExternal,
  setDeepLinkHandler,
  type BootOptions,
  type BootResult,
  type NativeCrash,
  type ShellConfig,
  type ShellTokenStore,
} from './boot';
export { BootErrorScreen, ErrorBoundary, ShellNotices, UpdateOfferBar } from './views';
export { shellStore, useShell } from '../store/shellStore';
