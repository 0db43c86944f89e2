// Drives the real program through WebKitWebDriver: the page painting while the set-up is held at
// its gate and the calls it made meanwhile answered in order once the gate opens, the window's
// title, size and position, that the window manager gives it no frame, the embedded page, the
// bridge's answer to an unknown command, a screenshot.
// Usage: node webdriver_smoke.mjs <lumetra binary> <driver port> <screenshot path> <set-up gate>
import { execFileSync } from "node:child_process";
import { closeSync, constants, openSync, writeFileSync } from "node:fs";

import { PATIENCE, check, open_session } from "./webdriver_client.mjs";

const [binary, port, shot, gate] = process.argv.slice(2);

// The window manager's frame extents (left, right, top, bottom) of every visible window titled
// "Lumetra", once it has set them on each.
async function frameExtents() {
  const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8", stdio: "pipe" });
  for (let i = 0; ; ++i) {
    try {
      const ids = x("xdotool", "search", "--onlyvisible", "--name", "^Lumetra$").trim().split("\n");
      const extents = ids.map((id) => x("xprop", "-id", id, "_NET_FRAME_EXTENTS").trim());
      if (extents.every((e) => e.includes("="))) return extents;
    } catch (e) {
      if (i > PATIENCE) throw e;
    }
    if (i > PATIENCE) throw new Error("the window manager set no frame extents");
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Opens the set-up's gate: the program cannot end while its set-up waits there. Without a reader
// waiting (the gate open already) nothing happens.
function openGate() {
  try {
    closeSync(openSync(gate, constants.O_WRONLY | constants.O_NONBLOCK));
  } catch {}
}

const { call, run, s } = await open_session(binary, port);
try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  // The program's set-up waits at the gate (a FIFO) until this side opens it.
  const early = await run(
    "const done = arguments[0]; window.__held = []; " +
    "const note = (name) => (value) => window.__held.push([name, value]); " +
    "window.__LUMETRA__.invoke('get_settings', {}).then(note('settings'), note('no settings')); " +
    "window.__LUMETRA__.invoke('nope', {}).then(note('nope resolved'), note('nope')); " +
    "requestAnimationFrame(() => requestAnimationFrame(() => done(window.__held.slice())));");
  check("the page paints while the set-up runs, its calls unanswered", early.length === 0, early);
  openGate();
  const held = await run(
    "const done = arguments[0]; const look = () => window.__held.length === 2 ? " +
    "done(window.__held) : setTimeout(look, 20); look();");
  check("the calls made meanwhile answered in order once the set-up ends",
        held[0][0] === "settings" && Array.isArray(held[0][1].folders) &&
          held[1][0] === "nope" && held[1][1] === "Command nope not found", held);
  const title = await call("GET", `${s}/title`);
  check("title", title === "Lumetra", title);
  const extents = await frameExtents();
  check("no decorations", extents.every((e) => e.endsWith("= 0, 0, 0, 0")), extents);
  const rect = await call("GET", `${s}/window/rect`);
  check("size 1180 x 780", rect.width === 1180 && rect.height === 780, rect);
  check("centred", rect.x === (1280 - 1180) / 2 && rect.y === (800 - 780) / 2, rect);
  // The embedded pages: the start screen while the first load runs, then the frame's header.
  const shown = await run(
    "const done = arguments[0]; const look = () => { " +
    "const names = [...document.querySelectorAll('button, [aria-label]')].map((e) => " +
    "(e.getAttribute('aria-label') || e.textContent || '').trim()); " +
    "const hit = names.find((n) => n === 'Open menu' || n === 'Starting Lumetra') || " +
    "(document.body.innerText.includes('Starting Lumetra') && 'Starting Lumetra'); " +
    "if (hit) done(hit); else setTimeout(look, 50); }; look();");
  check("the start screen or the frame", shown === "Open menu" || shown === "Starting Lumetra",
        shown);
  const answer = await run("const done = arguments[0]; window.__LUMETRA__.invoke('nope', {})" +
                           ".then((v) => done(['resolved', v]), (e) => done(['rejected', e]))");
  check("unknown command", answer[0] === "rejected" && answer[1] === "Command nope not found",
        answer);
  const png = await call("GET", `${s}/screenshot`);
  writeFileSync(shot, Buffer.from(png, "base64"));
  console.log(`screenshot: ${shot}`);
} finally {
  openGate();
  await call("DELETE", s).catch(() => {});
}
