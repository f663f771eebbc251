// Feature areas (chat, agents, admin) load in their own chunks, started at boot and awaited
// only by the screens that need them, so the sign-in screen draws without them.
import { markFeaturesLoaded, registerSlots, type FrameSlots } from './slots';

type FeatureModule = { slots?: FrameSlots } & Record<string, unknown>;

const modules = import.meta.glob<FeatureModule>([
  '../../chat/index.ts',
  '../../chat/index.tsx',
  '../../agents/index.ts',
  '../../admin/index.ts',
]);

/** Installs one feature module: its `slots` export, or its `register…` functions. */
export function installFeature(mod: FeatureModule): void {
  if (mod.slots) registerSlots(mod.slots);
  for (const [name, value] of Object.entries(mod)) {
    if (/^register[A-Z]/.test(name) && typeof value === 'function') (value as () => void)();
  }
}

let loading: Promise<void> | null = null;

export function loadFeatures(): Promise<void> {
  loading ??= Promise.all(
    Object.values(modules).map((load) =>
      load().then(installFeature, (e: unknown) => {
        // A feature that fails to load leaves its screens saying they are not available.
        console.error('[shell] a feature failed to load', e);
      }),
    ),
  ).then(markFeaturesLoaded);
  return loading;
}
