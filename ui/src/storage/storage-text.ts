// The fixed texts of the storage section, the few built from values, and what the data folder's
// space is shared out to.

import type { StorageUsage } from "../core";
import type { Option } from "../components/settings/options";

export const STORAGE = {
  title: "Storage",
  description: "Choose the drive where Lumetra keeps its models and search library.",
  drive: "Drive",
  selectDrive: "Select a drive",
  driveHelp: "Everything moves to the new drive automatically.",
  location: "Location",
  default: "Default",
  change: "Change",
  show: "Show",
  showFailed: "This location isn't available yet.",
  restoreDefault: "Restore default",
  folderName: "Lumetra",
  moving: "Moving your library…",
  confirmTitle: "Move your library?",
  confirmAction: "Move",
  confirmTo: "Lumetra's models and your library move to:",
  confirmToDefault: "Lumetra's models and your library move back to the default location.",
  confirmOwnFolder:
    "If that folder already holds other things, Lumetra puts its data in a new folder inside it, “Lumetra”.",
  confirmFiles: "Your own files stay where they are.",
} as const;

export const freeSpace = (free: string) => `${free} free`;
export const movedTo = (root: string) => `Library moved to ${root}.`;

export const STORAGE_USAGE: readonly Option<keyof StorageUsage>[] = [
  { value: "modelsBytes", label: "Models" },
  { value: "videoBytes", label: "Video support" },
  { value: "facesBytes", label: "Face models" },
  { value: "indexBytes", label: "Library" },
];
