import { useSyncExternalStore } from 'react';
import { currentSlots, featuresLoaded, subscribeSlots, type FrameSlots } from './slots';

export function useSlots(): FrameSlots {
  return useSyncExternalStore(subscribeSlots, currentSlots, currentSlots);
}

export function useFeaturesLoaded(): boolean {
  return useSyncExternalStore(subscribeSlots, featuresLoaded, featuresLoaded);
}
