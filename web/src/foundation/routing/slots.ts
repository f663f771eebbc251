// Where feature areas (chat, agents, admin) plug their views into the frame and the route table.
import type { QueryClient } from '@tanstack/react-query';
import type { ComponentType } from 'react';

export interface ProfileActionsProps {
  memberId: string;
  isAgent: boolean;
}

export interface FrameSlots {
  /** Screens by route path of the table ("/c/:id", "/files" …); lazy components are fine. */
  screens?: Partial<Record<string, ComponentType>>;
  /** Channels and Direct messages sections of the sidebar. */
  SidebarSections?: ComponentType;
  /** The message search box of the top bar. */
  SearchBox?: ComponentType;
  /** The notifications bell of the top bar. */
  NotificationsBell?: ComponentType;
  /** The file viewer overlay. */
  FileViewer?: ComponentType;
  /** The thread pane, drawn beside the main area. */
  ThreadPane?: ComponentType;
  /** Invisible effects for the page's whole life, signed in or not: deep links, desktop
   * notifications, unread badge. */
  FrameEffects?: ComponentType;
  /** Extra actions of the profile panel (block, report). */
  ProfileActions?: ComponentType<ProfileActionsProps>;
  /** After a resync: re-read the newest page of every message list on screen and merge it. */
  refreshMessageLists?(qc: QueryClient): Promise<void> | void;
}

let slots: FrameSlots = {};
let loaded = false;
const listeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

/** Whether the feature areas have finished loading (their slots are then final). */
export function featuresLoaded(): boolean {
  return loaded;
}

export function markFeaturesLoaded(): void {
  loaded = true;
  slots = { ...slots };
  notify();
}

/** Adds (or replaces) slots; later registrations win per slot, screens merge by path. */
export function registerSlots(next: FrameSlots): void {
  slots = { ...slots, ...next, screens: { ...slots.screens, ...next.screens } };
  notify();
}

export function currentSlots(): FrameSlots {
  return slots;
}

export function subscribeSlots(l: () => void): () => void {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
}
