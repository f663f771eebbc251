// The page's entry point: module start-up, the shell handshake, then the application or a boot error.
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router-dom';
import { queryClient } from './api/queryClient';
import { setServerOrigin } from './api/origin';
import { setTokenStore } from './api/session';
import { usageStats } from './auth/usageStats';
import { initPageReporter, reportClientError, setReporterAppVersion } from './reporter';
import { AppRoot } from './routing/AppRoot';
import { eventBus } from './events';
import { loadFeatures } from './routing/features';
import { initTheme } from './routing/theme';
import {
  bootShell,
  deliverDeepLink,
  describeUpdateError,
  interceptExternalLinks,
} from './shell/boot';
import { hasShellBridge, loadShellBridge, setShellBridge } from './shell/bridge';
import { BootErrorScreen, ErrorBoundary } from './shell/views';
import { shellStore } from './store/shellStore';

// End-to-end tests opt in to watching the bus by defining this object before the page loads.
const debug = (globalThis as { __PARLETTE_DEBUG__?: Record<string, unknown> }).__PARLETTE_DEBUG__;
if (debug && typeof debug === 'object') debug.eventBus = eventBus;

// Module start-up, before boot.
usageStats.recordInstallState();
initTheme();
initPageReporter();

export async function startClient(container: HTMLElement): Promise<void> {
  const root = createRoot(container);
  void loadFeatures();
  const bridge = hasShellBridge() ? await loadShellBridge() : null;
  setShellBridge(bridge);
  if (bridge) interceptExternalLinks(bridge);
  const result = await bootShell({
    bridge,
    setServerOrigin,
    onConfig(config) {
      if (typeof config.version === 'string' && config.version.trim() !== '') {
        setReporterAppVersion(config.version.trim());
        usageStats.setAppVersion(config.version.trim());
      }
    },
    setTokenStore,
    onLink: deliverDeepLink,
    onSecretDown: () => shellStore.getState().setSecretDown(true),
    onUpdate: (version) => shellStore.getState().setUpdate(version),
    onUpdateError(info) {
      const d = describeUpdateError(info);
      reportClientError('error', d.name, d.message, '');
    },
    onNativeCrash: (c) => reportClientError('error', c.name, c.message, c.stack),
  });
  if (result.shell && !result.ok) {
    root.render(<BootErrorScreen error={result.error} />);
    return;
  }
  if (bridge) usageStats.tryFirstRun();
  root.render(
    <StrictMode>
      <ErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <BrowserRouter>
            <AppRoot />
          </BrowserRouter>
        </QueryClientProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
}
