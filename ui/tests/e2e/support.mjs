// What the browser cases share: the fake core's answers of a healthy library, the checks, and
// ways to find the frame's parts. Every answer handed to the fake must be one its wrapper in
// core/commands.ts declares (answer-types.js), so that a case answers only what the core can.

import { expectDeclaredAnswers } from "../answer-types.js";
import { answers, fileHit, folder, indexStatus, INSTALLED_MODEL, SETTINGS } from "../answers.js";

export {
  answers,
  counts,
  folder,
  HEALTHY,
  indexStatus,
  INSTALLED_MODEL,
  MODEL,
  SETTINGS,
  VIDEO_OFF,
} from "../answers.js";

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

// A library that is ready to search: the model installed and one indexed folder.
export function readyAnswers(changes = {}) {
  return answers({
    get_settings: { ...SETTINGS, folders: [folder("f1", "/photos")] },
    model_status: INSTALLED_MODEL,
    index_status: indexStatus({ f1: 40 }),
    people_list: [],
    ...changes,
  });
}

// A small picture as an inline address (used unchanged as an asset address), in a hue of `n`.
export function pictureData(n, width = 400, height = 300) {
  const hue = (n * 47) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
    `<defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue} 55% 62%)"/>` +
    `<stop offset="1" stop-color="hsl(${(hue + 60) % 360} 45% 32%)"/></linearGradient></defs>` +
    `<rect width="100%" height="100%" fill="url(#g)"/>` +
    `<circle cx="${width * 0.7}" cy="${height * 0.35}" r="${height * 0.14}" fill="hsl(${hue} 90% 88%)"/></svg>`;
  return "data:image/svg+xml," + encodeURIComponent(svg);
}

// A search hit as the core answers it, with `more` on top.
export const hitOf = (id, name, more = {}) =>
  fileHit(id, name, { thumb: pictureData(id), ...more });

// An init script: keeps on window.__ASSETS__ every asset address an image or video element was
// given, in order, so that a case can tell which full pictures the page asked for.
export function recordAssetRequests() {
  const seen = [];
  Object.defineProperty(window, "__ASSETS__", { value: seen });
  const note = (el) => {
    const src = el.getAttribute?.("src");
    if (src?.startsWith("asset://") && seen.at(-1) !== src) seen.push(src);
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") note(r.target);
      for (const node of r.addedNodes) {
        if (node.nodeType !== 1) continue;
        note(node);
        node.querySelectorAll("img, video").forEach(note);
      }
    }
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["src"],
  });
}

// Opens the search page on a ready library whose search answers `hits`, with Playwright's
// clock installed first and then stopped (it moves only when a case runs it), searches and
// waits for the results.
const RESULTS_CLOCK_START = Date.parse("2025-06-01T12:00:00Z");
export async function openResults(env, hits, changes = {}) {
  const context = await env.newContext();
  await context.clock.install({ time: RESULTS_CLOCK_START });
  await context.addInitScript(recordAssetRequests);
  const opened = await env.open("/", {
    context,
    fake: { label: "main", answers: readyAnswers({ search_files: hits, ...changes }) },
  });
  const { page } = opened;
  await page.clock.pauseAt(RESULTS_CLOCK_START + 60_000);
  await page.getByRole("textbox", { name: "Search" }).fill("holiday");
  await page.clock.runFor(300);
  await page.getByRole("region", { name: "Results" }).waitFor();
  return opened;
}

// A short video (VP8 in WebM, with or without a picture) made by ffmpeg, as an inline address.
export async function videoData({ picture = true } = {}) {
  const { execFileSync } = await import("node:child_process");
  const input = picture
    ? ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libvpx"]
    : ["-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis"];
  const bytes = execFileSync("ffmpeg", ["-v", "error", ...input, "-f", "webm", "-"], {
    maxBuffer: 16 << 20,
  });
  return "data:video/webm;base64," + bytes.toString("base64");
}

// A search hit of the core: an available photo named "photo-<id>.jpg" unless `changes` differ.
export function hit(id, changes = {}) {
  return hitOf(id, `photo-${id}.jpg`, {
    size: 1024 * id,
    modified: 1_700_000_000_000 + id,
    width: 640,
    height: 480,
    thumb: null,
    ...changes,
  });
}

export const hits = (count, changes = {}) =>
  Array.from({ length: count }, (_, i) => hit(i + 1, changes));

export const callsOf = (page, name) =>
  page.evaluate((n) => window.__FAKE__.calls.filter((c) => c.name === n).map((c) => c.args), name);

// A library that is ready to search: two folders, the active model installed, files indexed.
export const LIBRARY_FOLDERS = [
  folder("f1", "/home/user/Pictures"),
  folder("f2", "/home/user/Documents"),
];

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
  return hitOf(id, `photo-${id}.jpg`, {
    path: `/home/user/Pictures/photo-${id}.jpg`,
    size: 2048,
    modified: 1_700_000_000_000,
    width: 800,
    height: 600,
    thumb: null,
    ...changes,
  });
}

/** The arguments of every call of `name` so far. */
export const argsOf = callsOf;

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

/** Answers `name` with `value` from now on (a value or a directive of fake-bridge.js). */
export async function setAnswer(page, name, value) {
  expectDeclaredAnswers({ [name]: value });
  await page.evaluate(([n, v]) => window.__FAKE__.setAnswer(n, v), [name, value]);
}

/** Waits until the page has invoked `name` `count` times. */
export const waitForCalls = (page, name, count) =>
  page.waitForFunction(
    ([n, c]) => window.__FAKE__.calls.filter((call) => call.name === n).length === c,
    [name, count],
  );

/** A page section by its heading. */
export const section = (page, title) => page.getByRole("region", { name: title, exact: true });

/** Waits for each of `texts`, exactly, somewhere in `scope`. */
export const shows = async (scope, ...texts) => {
  for (const t of texts) await scope.getByText(t, { exact: true }).first().waitFor();
};
