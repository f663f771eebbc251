export {
  clampPane,
  createUiStore,
  readPaneWidth,
  uiStore,
  useUi,
  type DirectoryMember,
  type RunFailure,
  type RunInfo,
  type UiState,
} from './uiStore';
export { applyRealtimeEvent, startRealtimeTimers } from './realtime';
export { shellStore, useShell, type ShellState } from './shellStore';
