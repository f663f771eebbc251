// Shell-only effects of the chat: desktop notifications, the unread badge and deep links.
// In a plain browser nothing of this is mounted.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useLocation } from 'react-router-dom';
import { shellBridge, type ShellBridge } from '../../foundation/shell';
import { uiStore } from '../platform';
import { subscribeBus } from '../hooks';
import { useDeepLinks } from '../deeplink/useDeepLinks';
import { startDesktopNotifications } from './wiring';

function ShellEffects({ bridge }: { bridge: ShellBridge }) {
  const qc = useQueryClient();
  const location = useLocation();
  const path = useRef(location.pathname);
  useEffect(() => {
    path.current = location.pathname;
  }, [location.pathname]);

  useEffect(
    () =>
      startDesktopNotifications({
        bridge,
        qc,
        subscribe: subscribeBus,
        memberName: (id) => uiStore.getState().directory[id]?.name || null,
        path: () => path.current,
        windowFocused: () => document.hasFocus(),
      }),
    [bridge, qc],
  );
  useDeepLinks();
  return null;
}

export function DesktopEffects() {
  const bridge = shellBridge();
  return bridge ? <ShellEffects bridge={bridge} /> : null;
}
