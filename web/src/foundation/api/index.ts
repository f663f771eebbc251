export { ApiError, apiClient, fetchAllPages } from './client';
export { errorText } from './errorText';
export { FileTokenService, fileTokenService } from './fileToken';
export { fileUrl } from './fileUrl';
export {
  apiBase,
  eventsUrl,
  serverOrigin,
  setServerOrigin,
  streamUrl,
  toServerUrl,
} from './origin';
export { queryClient, createQueryClient } from './queryClient';
export { queryKeys } from './queryKeys';
export {
  createSessionTokenStore,
  sessionMode,
  sessionToken,
  setTokenStore,
  type SessionMode,
  type TokenStore,
} from './session';
