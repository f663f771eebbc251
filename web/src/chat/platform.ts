// Everything the chat takes from the client foundation, in one place.
export {
  ApiError,
  apiBase,
  apiClient,
  errorText,
  fileUrl,
  queryClient,
  sessionMode,
  sessionToken,
} from '../foundation/api';
export { eventBus } from '../foundation/events';
export { uiStore, useUi } from '../foundation/store';
export { useMe, authConfigQuery, type Me } from '../foundation/auth';
export {
  Avatar,
  MemberHoverCard,
  StatusEmoji,
  registerSlots,
  startResize,
  type FrameSlots,
  type ProfileActionsProps,
} from '../foundation/routing';
export { Dialog, Menu, type MenuItem } from '../ui';
