// The chat's public entry: screens and frame slots, plus the cache helpers other features use.
import './chat.css';
import { registerSlots, apiClient } from './platform';
import { ConversationPage, DirectConversationPage, ThreadPane } from './ConversationPage';
import { SidebarSections } from './SidebarSections';
import { NotificationsBell } from './NotificationsDrawer';
import { FilesViewer } from './FileViewer';
import { ProfileActions } from './ProfileActions';
import { refreshOpenTimelines } from './chatCache';
import { DesktopEffects } from './notify/DesktopEffects';
import { loadRenderer } from './renderLoader';
import type { QueryClient } from '@tanstack/react-query';

export { ConversationPage, DirectConversationPage, ThreadPane } from './ConversationPage';
export { SidebarSections } from './SidebarSections';
export { NotificationsBell } from './NotificationsDrawer';
export { FilesViewer } from './FileViewer';
export { ProfileActions } from './ProfileActions';
export { Composer } from './Composer';
export { Timeline } from './Timeline';
export { MessageBody, AttachmentList } from './MessageBody';
export { ReportDialog } from './ReportDialog';
// The markdown renderer loads on demand: `loadRenderer()` answers the render module.
export { loadRenderer, currentRenderer, useRenderer, type Renderer } from './renderLoader';
export type { RenderOptions, BodyPart } from './render';
export { humanizeText } from './idChips';
export { extractMentions, resolveMentions, resolveHandle, normalizeHandle } from './mentions';
export { fileKind, previewKind, shortSize, longSize, FILE_KIND_LABEL } from './fileKinds';
export { appendMessage, updateMessages, removeMessages, mergeLatestPage } from './timelineCache';
export {
  handleConversationEvent,
  markConversationRead,
  refreshLatestWindow,
  refreshOpenTimelines,
  retainConversationEvents,
  retainTimelineEvents,
  sendMessage,
} from './chatCache';
export { setBlocked } from './actions';
export {
  holdUnread,
  releaseUnread,
  isHeldUnread,
  subscribeHeldUnread,
  heldUnreadSnapshot,
} from './heldUnread';
export { clearAllDrafts } from './drafts';
export { normalizeChannelName, buildDmList } from './conversationList';
export type * from './types';

/** Plugs the chat's screens and panels into the application frame. */
export function registerChat(): void {
  // Start fetching the markdown pipeline now, so it is in before the first messages are.
  loadRenderer().catch(() => undefined);
  registerSlots({
    screens: { '/c/:id': ConversationPage, '/d/:memberId': DirectConversationPage },
    SidebarSections,
    NotificationsBell,
    FileViewer: FilesViewer,
    ThreadPane,
    ProfileActions,
    FrameEffects: DesktopEffects,
    refreshMessageLists: (qc: QueryClient) => refreshOpenTimelines(qc, apiClient),
  });
}
