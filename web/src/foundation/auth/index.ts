export {
  ProofMailbox,
  offerLoginProof,
  registerLoginProofListener,
  runDeviceLogin,
  type DeviceLoginDeps,
  type DeviceLoginOutcome,
  type DeviceStart,
  type PollReply,
} from './deviceLogin';
export {
  authConfigQuery,
  fetchMe,
  meQuery,
  registrationQuery,
  removeAllDrafts,
  signInMode,
  signOut,
  useMe,
  type AuthConfig,
  type Me,
  type MeUser,
  type MeWorkspace,
  type SignInMode,
} from './me';
export { createUsageStats, usageStats } from './usageStats';
export { DeviceLoginPanel } from './DeviceLoginPanel';
export { UsageStatsCheckbox } from './UsageStatsCheckbox';
