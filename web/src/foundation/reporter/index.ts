import { apiBase } from '../api/origin';
import { buildAppVersion } from '../api/buildConfig';
import { hasShellBridge } from '../shell/bridge';
import {
  beaconPost,
  createErrorReporter,
  installWindowErrorListeners,
  type ErrorReporter,
} from './reporter';

export {
  beaconPost,
  createErrorReporter,
  installWindowErrorListeners,
  type ErrorReporter,
  type ReporterEnv,
} from './reporter';

export function platformText(): string {
  try {
    const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
    return nav.userAgentData?.platform || nav.platform || '';
  } catch {
    return '';
  }
}

let pageReporter: ErrorReporter | null = null;

/** Creates the page's reporter and its window listeners (once, at module start-up). */
export function initPageReporter(): ErrorReporter {
  if (pageReporter) return pageReporter;
  pageReporter = createErrorReporter({
    endpoint: () => apiBase() + '/telemetry/crash',
    post: beaconPost,
    pathname: () => window.location.pathname,
    appVersion: buildAppVersion ?? 'web',
    os: platformText(),
    shell: hasShellBridge(),
  });
  installWindowErrorListeners(window, pageReporter);
  return pageReporter;
}

export function reportClientError(
  errorType: string,
  name: string,
  message: string,
  stack: string,
): void {
  pageReporter?.report(errorType, name, message, stack);
}

export function setReporterAppVersion(v: string): void {
  pageReporter?.setAppVersion(v);
}
