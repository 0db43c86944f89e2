// The core's answers of a healthy library, whole, for every test that hands answers to the fake
// bridge (fake-bridge.js): each holds every key its type in core/types.ts has, so that a test
// changes only what its case is about.

export const SETTINGS = {
  modelRoot: null,
  modelVariant: "compact",
  imageDetail: "standard",
  folders: [],
  watchFolders: true,
  quickSearchShortcut: "Alt+Shift+Space",
  keepInTray: true,
  useGpu: true,
  cpuLimit: "balanced",
  pauseOnBattery: true,
  notifyWhenDone: true,
  readTextInImages: true,
  peopleEnabled: false,
  faceTier: "compact",
  peopleVideos: false,
  peopleVideoDetail: "balanced",
};

export const MODEL = {
  active: "compact",
  root: "/home/user/.local/share/lumetra",
  isDefaultRoot: true,
  availableBytes: 50_000_000_000,
  downloading: null,
  variants: [{ variant: "compact", sizeBytes: 1000, downloadedBytes: 0, installed: false }],
};

// The model of MODEL, downloaded.
export const INSTALLED_MODEL = {
  ...MODEL,
  variants: [{ variant: "compact", sizeBytes: 1000, downloadedBytes: 1000, installed: true }],
};

// Video support as a computer without it answers.
export const VIDEO_OFF = {
  supported: false,
  ready: false,
  installed: false,
  downloading: false,
  downloadBytes: 0,
  downloadedBytes: 0,
};

export const HEALTHY = { index: null, settings: null, restorableFolders: [], trayShown: true };

/** A library folder of the settings, following the global choices, with `changes` on top. */
export function folder(id, path, changes = {}) {
  return {
    id,
    path,
    addedAt: 1_700_000_000,
    modelVariant: null,
    imageDetail: null,
    volume: null,
    people: true,
    peopleVideos: "default",
    ...changes,
  };
}

/** A folder's counts in the index status: `indexed` files, nothing failed or skipped, `more` on top. */
export const counts = (indexed, more = {}) => ({
  indexed,
  failed: 0,
  skipped: 0,
  lastIndexedAt: null,
  models: [],
  faces: 0,
  videoFaces: 0,
  ...more,
});

/** The index status with `indexed` files in each folder of `byFolder` ({ id: count }). */
export const indexStatus = (byFolder = {}, changes = {}) => ({
  active: null,
  queued: [],
  offline: [],
  paused: null,
  folders: Object.fromEntries(Object.entries(byFolder).map(([id, n]) => [id, counts(n)])),
  ...changes,
});

/** A search hit of a photo in folder f1, as the core answers it, with `more` on top. */
export function fileHit(id, name, more = {}) {
  return {
    id,
    folderId: "f1",
    path: `/photos/${name}`,
    name,
    kind: "image",
    size: 1_572_864,
    modified: 1_717_000_000_000,
    width: 400,
    height: 300,
    thumb: null,
    durationMs: null,
    score: 0.5,
    page: null,
    snippet: null,
    timeMs: null,
    available: true,
    volumeLabel: null,
    favorite: false,
    ...more,
  };
}

// The answers of the five commands of the full load, with `changes` on top.
export function answers(changes = {}) {
  return {
    get_settings: SETTINGS,
    model_status: MODEL,
    runtime_status: { loaded: null, devices: null, gpuAvailable: true, batteryPresent: true },
    index_status: indexStatus(),
    recovery_status: HEALTHY,
    ...changes,
  };
}
