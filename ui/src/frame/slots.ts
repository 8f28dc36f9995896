// Where later features plug into the frame: providers around the whole
// interface, listeners and overlays of the application root, screens at
// their routes and sections of the settings screen.
import type { ComponentType, ReactNode } from "react";

export type ProviderSlot = ComponentType<{ children: ReactNode }>;

export const frameSlots = {
  providers: [] as ProviderSlot[],
  listeners: [] as ComponentType[],
  overlays: [] as ComponentType[],
  screens: {} as Record<string, ComponentType>,
  settingsSections: {} as Record<string, ComponentType>,
  // Cards another feature adds below a tab's own section, by tab id.
  settingsCards: {} as Record<string, ComponentType[]>,
};
