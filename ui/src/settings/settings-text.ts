// The fixed texts of the settings page, section by section, and the few built from values.

import type { RuntimeStatus } from "../core";

export {
  CANCEL,
  DOWNLOAD,
  READY,
  REMOVE,
  RESUME,
  doneOfTotal,
} from "../components/settings/controls-text";

export const TITLE = "Settings";

export const MODEL = {
  title: "Search model",
  description: "Powers search across your files.",
  fullDescription: "Powers search across your files. Larger models find closer matches.",
  downloaded: "Downloaded",
  load: "Load",
  unload: "Unload",
  loaded: "Loaded and ready.",
  loadsWhenNeeded: "Loads automatically when needed.",
  removeText: "Search stays unavailable until you download a model again.",
  photoDetail: "Photo detail",
  useGpu: "Use graphics card",
} as const;

export const downloadingModel = (label: string) => `Downloading ${label}`;
export const removeTitle = (name: string) => `Remove ${name}?`;
export const freeOnDrive = (free: string) => `${free} free on this drive`;

export const GPU = {
  off: "Search and indexing use your processor.",
  unknown: "Indexes photos and videos faster on supported graphics cards.",
  all: "Running on your graphics card.",
  part: "Partly running on your graphics card.",
  none: "Your graphics card can't run this model, so your processor is used.",
  unavailable: "No graphics card that Lumetra can use was found on this computer.",
} as const;

/** What "Use graphics card" says under its switch, by where the model's parts run. */
export function gpuText(useGpu: boolean, devices: RuntimeStatus["devices"]): string {
  if (!useGpu) return GPU.off;
  if (!devices) return GPU.unknown;
  const onGpu = [devices.text, devices.vision].filter((d) => d === "gpu").length;
  return onGpu === 2 ? GPU.all : onGpu === 1 ? GPU.part : GPU.none;
}

export const VIDEOS = {
  title: "Videos",
  description: "Find moments inside your videos.",
  unavailable: "Video search isn't available on this system yet.",
  downloading: "Downloading video support",
  included: "Videos are included when your library updates.",
  removeTitle: "Remove video support?",
  removeText:
    "Videos already in your library stay searchable. New videos are added after you download it again.",
  readyToast: "Video search is ready.",
  readyToastText: "Update your library to add your videos.",
  update: "Update",
} as const;

export const LIBRARY = {
  title: "Library",
  description: "Folders included in your search.",
  noFolders: "No folders yet",
  noFoldersText: "Add a folder to start building your library.",
  index: "Index",
  update: "Update",
  reindex: "Re-index",
  show: "Show",
  showFailed: "This folder can't be found. Reconnect its drive or remove it.",
  removeFolder: "Remove folder",
  removeText: "Files in this folder will no longer appear in search.",
  findDuplicates: "Find duplicates",
  libraryHealth: "Library health",
  updateAutomatically: "Update automatically",
  updateAutomaticallyHelp: "New, changed and deleted files show up in search on their own.",
  peopleOff: "People off",
  folderSettings: "Folder settings",
  model: "Model",
  photoDetail: "Photo detail",
  notDownloaded: "Not downloaded",
  people: "People",
  findPeople: "Find people",
  peopleIsOff: "People is off",
  facesInVideos: "Faces in videos",
} as const;

export const reindexTo = (label: string) => `Re-index to use ${label}.`;
export const defaultChoice = (label: string) => `Default (${label})`;

export const STOP = {
  text: "Faces already found there can stay in People or be removed.",
  keep: "Keep faces",
  remove: "Remove faces",
} as const;

export const stopPeopleTitle = (name: string) => `Stop finding people in ${name}?`;
export const stopVideoPeopleTitle = (name: string) => `Stop finding people in videos in ${name}?`;

export const INDEXING = {
  title: "Indexing",
  description: "Keep your computer responsive while your library updates.",
  cpu: "Processor use",
  cpuHelp: "Lower settings leave more room for other apps; indexing takes longer.",
  readText: "Find text in screenshots",
  readTextHelp: "Search for words, codes and numbers shown in screenshots and saved images.",
  readTextUnavailable:
    "Install Tesseract's English language data (the package tesseract-ocr-eng) to use this.",
  battery: "Pause on battery",
  batteryHelp: "Indexing waits until your laptop is plugged in.",
  noBattery: "No battery was found on this computer.",
  notify: "Notify when done",
  notifyHelp: "Get a notification when a long update finishes.",
  paused: "Indexing is paused",
  pauseLabel: "Pause indexing",
  pause: "Pause",
  resume: "Resume",
  pauseHelp: "Hold off on updates until you resume them.",
} as const;

export const QUICK_SEARCH = {
  title: "Quick search",
  description: "Search from any app with a keyboard shortcut.",
  shortcut: "Shortcut",
  shortcutHelp: "Opens a small search window over whatever you're doing.",
  windowMenuHelp:
    "Most desktops open the window menu with Alt + Space, so this shortcut may not reach Lumetra. Choose another.",
  keepInTray: "Keep running in the background",
  keepInTrayHelp:
    "Closing the window keeps Lumetra running in the system tray, so quick search and updates keep working.",
  noTrayHelp: "Closing the window quits Lumetra, as your desktop shows no system tray.",
} as const;

/** The shortcut value that turns quick search's shortcut off; the core takes it as null. */
export const SHORTCUT_OFF = "off";

export const SHORTCUTS = [
  { value: "Alt+Shift+Space", label: "Alt + Shift + Space" },
  { value: "Control+Shift+Space", label: "Ctrl + Shift + Space" },
  { value: "Control+Alt+Space", label: "Ctrl + Alt + Space" },
  { value: SHORTCUT_OFF, label: "Off" },
] as const;

/**
 * The shortcut most Linux desktops keep for the window menu: not offered, but one chosen in an
 * earlier version stays in use, shown under this label with the reason to choose another.
 */
export const WINDOW_MENU_SHORTCUT = { value: "Alt+Space", label: "Alt + Space" } as const;

export const APPEARANCE = {
  title: "Appearance",
  description: "Match your desktop or pick a look.",
  light: "Light",
  dark: "Dark",
  system: "System",
} as const;
