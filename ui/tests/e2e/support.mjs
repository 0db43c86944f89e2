// What the browser cases share: the fake core's answers of a healthy library, the checks, and
// ways to find the frame's parts.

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

export const HEALTHY = { index: null, settings: null, restorableFolders: [] };

// The answers of the five commands of the full load, with `changes` on top.
export function answers(changes = {}) {
  return {
    get_settings: SETTINGS,
    model_status: MODEL,
    runtime_status: { loaded: null, devices: null },
    index_status: { active: null, queued: [], offline: [], paused: null, folders: [] },
    recovery_status: HEALTHY,
    ...changes,
  };
}

export const LOAD = [
  "get_settings",
  "model_status",
  "runtime_status",
  "index_status",
  "recovery_status",
];

export function expect(what, ok, seen) {
  if (!ok) throw new Error(`${what}: saw ${JSON.stringify(seen)}`);
}

export const calls = (page) => page.evaluate(() => window.__FAKE__.calls.map((c) => c.name));

export async function waitForCall(page, name) {
  await page.waitForFunction((n) => window.__FAKE__.calls.some((c) => c.name === n), name);
}

export const button = (page, name) => page.getByRole("button", { name, exact: true });
export const menuButton = (page) => button(page, "Open menu");
export const startScreen = (page) =>
  page
    .getByLabel("Starting Lumetra", { exact: true })
    .or(page.getByText("Starting Lumetra", { exact: true }));

// Waits until the frame stands (the first load has settled) and reports whether `text` is on
// the page; checked only then, so that an absent text is not merely not there yet.
export async function framedAndShows(page, text) {
  await menuButton(page).waitFor();
  return (await page.getByText(text, { exact: true }).count()) > 0;
}

export const DAMAGED_TITLE = "Your library needs to be rebuilt";
export const UNAVAILABLE_TITLE = "Your library can't be reached";

// A library that is ready to search: a folder, the model installed and files indexed.
export function readyAnswers(changes = {}) {
  return answers({
    get_settings: { ...SETTINGS, folders: [{ id: "f1", path: "/photos", people: true }] },
    model_status: { ...MODEL, variants: [{ ...MODEL.variants[0], installed: true }] },
    index_status: {
      active: null,
      queued: [],
      offline: [],
      paused: null,
      folders: { f1: { indexed: 20 } },
    },
    ...changes,
  });
}

// A search hit of the core: an available photo named "photo-<id>.jpg" unless `changes` differ.
export function hit(id, changes = {}) {
  return {
    id,
    folderId: "f1",
    path: `/photos/photo-${id}.jpg`,
    name: `photo-${id}.jpg`,
    kind: "image",
    size: 1024 * id,
    modified: 1_700_000_000_000 + id,
    width: 640,
    height: 480,
    thumb: null,
    durationMs: null,
    score: 0.5,
    page: null,
    snippet: null,
    timeMs: null,
    available: true,
    volumeLabel: null,
    favorite: false,
    ...changes,
  };
}

export const hits = (count, changes = {}) =>
  Array.from({ length: count }, (_, i) => hit(i + 1, changes));

export const callsOf = (page, name) =>
  page.evaluate((n) => window.__FAKE__.calls.filter((c) => c.name === n).map((c) => c.args), name);
