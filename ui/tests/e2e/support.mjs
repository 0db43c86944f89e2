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

// A library that is ready to search: two folders, the active model installed, files indexed.
export const LIBRARY_FOLDERS = [
  { id: "f1", path: "/home/user/Pictures" },
  { id: "f2", path: "/home/user/Documents" },
].map((f) => ({
  ...f,
  addedAt: 1_700_000_000,
  modelVariant: null,
  imageDetail: null,
  volume: null,
  people: true,
  peopleVideos: "default",
}));

export const INSTALLED_MODEL = {
  ...MODEL,
  variants: [{ variant: "compact", sizeBytes: 1000, downloadedBytes: 1000, installed: true }],
};

const counts = (indexed) => ({
  indexed,
  failed: 0,
  skipped: 0,
  lastIndexedAt: null,
  models: [],
  faces: 0,
  videoFaces: 0,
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

/** The full load's answers of a ready library, People on or off, with `changes` on top. */
export function readyLibrary({ people = false, indexed = { f1: 12_000, f2: 345 } } = {}, changes) {
  return answers({
    get_settings: { ...SETTINGS, folders: LIBRARY_FOLDERS, peopleEnabled: people },
    model_status: INSTALLED_MODEL,
    index_status: indexStatus(indexed),
    people_list: [],
    ...changes,
  });
}

/** A search hit; `id` picks the name unless `changes` sets one. */
export function searchHit(id, changes = {}) {
  return {
    id,
    folderId: "f1",
    path: `/home/user/Pictures/photo-${id}.jpg`,
    name: `photo-${id}.jpg`,
    kind: "image",
    size: 2048,
    modified: 1_700_000_000_000,
    width: 800,
    height: 600,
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

/** The arguments of every call of `name` so far. */
export const argsOf = (page, name) =>
  page.evaluate((n) => window.__FAKE__.calls.filter((c) => c.name === n).map((c) => c.args), name);

// The moment the pages' clock starts from in the cases that control time.
export const CLOCK_START = Date.UTC(2025, 4, 12, 9, 30);

/**
 * Opens `route` with Playwright's clock installed, waits until the frame stands, then stops
 * the clock: from here on time moves only by `page.clock.runFor`, and Date.now() stays put.
 */
export async function openWithClock(env, route, fake) {
  const context = await env.newContext();
  await context.clock.install({ time: CLOCK_START });
  const opened = await env.open(route, { fake, context });
  await opened.page.locator("header").first().waitFor();
  await opened.page.clock.pauseAt(CLOCK_START + 60_000);
  return opened;
}

/**
 * Lets the page finish the work already started (answers received, renders) without moving
 * its clock: React schedules renders through message-channel tasks, which the clock leaves be.
 */
export const settle = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    }
  });

export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__FAKE__.emit(e, p), [event, payload]);

export const setAnswer = (page, name, value) =>
  page.evaluate(([n, v]) => window.__FAKE__.setAnswer(n, v), [name, value]);
