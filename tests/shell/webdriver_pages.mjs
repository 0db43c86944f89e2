// Drives the real program through WebKitWebDriver over its own pages: the page of the main
// window comes from the embedded export (title, the header's menu button, the styles applied),
// the header's maximise button and its label, the plugin allow-list, the refused uploads of a
// pasted picture, a new user's way from the start page to the search model's Download button
// and a download that fails, the battery switch and the shortcut list, the theme kept in the web
// view's storage across a restart, applied before the page's own scripts, also when the program
// is quit right after the choice, and a quick-search shortcut of an earlier version's list.
// Usage: node webdriver_pages.mjs <lumetra binary> <driver port> <screenshot folder>
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";

import { PATIENCE, check, open_session } from "./webdriver_client.mjs";

const [binary, port, shots] = process.argv.slice(2);

const loaded = "const done = arguments[0]; if (document.readyState === 'complete') done(); " +
               "else addEventListener('load', () => done());";
// The buttons' accessible names as the page gives them (a label or the button's own text).
const buttonNames = "arguments[0]([...document.querySelectorAll('button')].map((b) => " +
                    "(b.getAttribute('aria-label') || b.textContent || '').trim()))";

// Polls `probe` (an async script's result) until `ok` holds of it, PATIENCE times at most: the
// pages wait for the core's first answers.
async function until(run, probe, ok, what, tries = PATIENCE) {
  let seen;
  for (let i = 0; i < tries; ++i) {
    seen = await run(probe);
    if (ok(seen)) return seen;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what}: last saw ${JSON.stringify(seen)}`);
}

const pageText = "arguments[0](document.body.innerText)";
const rootClass = "arguments[0](document.documentElement.className)";

async function click(call, s, xpath) {
  const el = await call("POST", `${s}/element`, { using: "xpath", value: xpath });
  await call("POST", `${s}/element/${Object.values(el)[0]}/click`, {});
}

// The element id of the button named `name` (its label or its text).
async function findButton(call, s, name) {
  const el = await call("POST", `${s}/element`, {
    using: "xpath",
    value: `//button[@aria-label="${name}" or normalize-space(.)="${name}"]`,
  });
  return Object.values(el)[0];
}

async function clickButton(call, s, name) {
  await call("POST", `${s}/element/${await findButton(call, s, name)}/click`, {});
}

// Whether the web view's local storage on disk holds `key` with `value`: WebKit keeps it in an
// SQLite file (and its write-ahead log) with the key as text and the value as UTF-16.
function storedOnDisk(key, value) {
  const dir = `${shots}/data/app.lumetra.Lumetra/webview/localstorage`;
  if (!existsSync(dir)) return false;
  return readdirSync(dir).some((name) => {
    let bytes;
    try {
      bytes = readFileSync(`${dir}/${name}`);
    } catch (e) {
      // SQLite's journal comes and goes while WebKit writes: one gone since the listing held
      // nothing to find.
      if (e.code === "ENOENT") return false;
      throw e;
    }
    return bytes.includes(Buffer.from(key, "utf8")) && bytes.includes(Buffer.from(value, "utf16le"));
  });
}

async function screenshot(call, s, path) {
  writeFileSync(path, Buffer.from(await call("GET", `${s}/screenshot`), "base64"));
  console.log(`screenshot: ${path}`);
}

// The first run: the page, the window buttons, the allow-list; stores the dark theme last.
{
  const { call, run, s } = await open_session(binary, port);
  try {
    await run(loaded);
    const title = await call("GET", `${s}/title`);
    check("title", title === "Lumetra", title);
    await until(run, buttonNames, (names) => names.includes("Open menu"), "the header's menu button");
    check("the header's menu button", true);
    const font = await run("arguments[0](getComputedStyle(document.body).fontFamily)");
    check("the style sheet applies the Inter typeface", /Inter/.test(font), font);

    const before = await call("GET", `${s}/window/rect`);
    await clickButton(call, s, "Maximize");
    await until(run, buttonNames, (names) => names.includes("Restore") && !names.includes("Maximize"),
                "Maximize turns into Restore");
    const big = await call("GET", `${s}/window/rect`);
    check("maximised: Maximize turns into Restore",
          big.width > before.width && big.height > before.height, [before, big]);
    await screenshot(call, s, `${shots}/maximized.png`);
    await clickButton(call, s, "Restore");
    await until(run, buttonNames, (names) => names.includes("Maximize") && !names.includes("Restore"),
                "Restore turns back into Maximize");
    check("restored: Restore turns back into Maximize", true);

    const acl = await run("const done = arguments[0]; " +
                          "window.__LUMETRA__.invoke('plugin:dialog|message', {message: 'hi'})" +
                          ".then((v) => done(['resolved', v]), (e) => done(['rejected', e]))");
    check("plugin:dialog|message refused", acl[0] === "rejected" &&
          acl[1] === "Command plugin:dialog|message not allowed by ACL", acl);

    // A pasted picture's upload: an empty body and one a byte over 64 MiB are refused with the
    // command's text, and a Blob, which the page API sends as no bytes, the same way; a Blob
    // posted past the page API is refused unread, and the program lives on.
    const unreadable = "This picture can't be read. Try a JPG or PNG.";
    const uploads = await run(
      "const done = arguments[0]; const api = window.__LUMETRA__;" +
      "const stage = (b) => api.invokeBytes('stage_pasted_image', b)" +
      "  .then((v) => ['resolved', v], (e) => ['rejected', e]);" +
      "const post = (b) => fetch('lumetra://localhost/__bridge__/stage_pasted_image'," +
      "  { method: 'POST', body: b }).then((r) => r.json()).then((j) => [j.ok, j.error]);" +
      "(async () => [await stage(new Uint8Array(0))," +
      "  await stage(new Uint8Array(64 * 1024 * 1024 + 1))," +
      "  await stage(new Blob([new Uint8Array([137, 80, 78, 71])])), await post(new Blob([]))," +
      "  await api.invoke('is_store_install')])().then(done)");
    check("refused uploads answer the command's text and nothing ends the program",
          JSON.stringify(uploads) === JSON.stringify([["rejected", unreadable],
            ["rejected", unreadable], ["rejected", unreadable],
            [false, "Requests are accepted only from Lumetra's pages"], false]), uploads);

    // A new user, with no model yet, follows "Open settings" from the start page to the search
    // model section and its Download button. The download fails here (no network reaches the
    // program): an error toast, and the button is offered again.
    await until(run, pageText, (t) => t.includes("Set up search"), "the model step's card");
    await click(call, s, '//a[normalize-space(.)="Open settings"]');
    const section = "const r = [...document.querySelectorAll('section')].find((x) => " +
      "x.querySelector('h2')?.textContent === 'Search model'); arguments[0](r && { text: " +
      "r.innerText, download: [...r.querySelectorAll('button')].some((b) => " +
      "b.textContent.trim() === 'Download' && !b.disabled), path: location.pathname })";
    const offered = await until(run, section, (m) => m && m.download, "the model's Download");
    check("Open settings leads to the search model and its Download button",
          offered.path === "/settings" && offered.text.includes("Compact"), offered);
    // Two frames later the route just shown has been painted.
    await run("let n = 0; const done = arguments[0]; const tick = () => ++n < 2 ? " +
              "requestAnimationFrame(tick) : done(); requestAnimationFrame(tick)");
    await screenshot(call, s, `${shots}/settings-new-user.png`);

    // The battery switch follows what the core found in the machine's power supplies: without a
    // battery it is off, cannot be changed and says why. The shortcut list leaves out Alt+Space,
    // which desktops keep for the window menu.
    const power = "const done = arguments[0]; window.__LUMETRA__.invoke('runtime_status')" +
      ".then((r) => { const row = [...document.querySelectorAll('[role=\"switch\"]')].find(" +
      "(b) => b.id && document.querySelector(`label[for=\"${b.id}\"]`)?.textContent === " +
      "'Pause on battery'); row?.scrollIntoView({ block: 'center' }); done({ battery: " +
      "r.batteryPresent, disabled: row?.disabled, checked: row?.getAttribute('aria-checked'), " +
      "text: row?.closest('section')?.innerText ?? '', shortcuts: [...(document.querySelector(" +
      "'select option[value=\"Alt+Shift+Space\"]')?.parentElement.options ?? [])].map((o) => " +
      "o.textContent) }); }, (e) => done({ failed: String(e) }))";
    const battery = await until(run, power, (b) => typeof b.battery === "boolean" &&
                                b.disabled !== undefined && b.shortcuts.length > 0,
                                "the battery switch and the shortcut list");
    check("the battery switch is usable exactly when the core finds a battery",
          battery.disabled === !battery.battery &&
          (battery.battery || (battery.checked === "false" &&
                               battery.text.includes("No battery was found on this computer."))),
          battery);
    check("the shortcut list leaves out Alt + Space", !battery.shortcuts.includes("Alt + Space") &&
          battery.shortcuts.includes("Alt + Shift + Space"), battery.shortcuts);
    await run("let n = 0; const done = arguments[0]; const tick = () => ++n < 2 ? " +
              "requestAnimationFrame(tick) : done(); requestAnimationFrame(tick)");
    await screenshot(call, s, `${shots}/settings-battery.png`);
    await run("window.scrollTo(0, 0); arguments[0]()");
    await run("window.__failed = false; new MutationObserver((_, seen) => { if (document." +
              "querySelector('[data-sonner-toast][data-type=\"error\"]')) { window.__failed = " +
              "true; seen.disconnect(); } }).observe(document.body, { childList: true, " +
              "subtree: true }); arguments[0]()");
    await clickButton(call, s, "Download");
    const failed = await until(run, "arguments[0](window.__failed)", (f) => f,
                               "the failed download's error toast");
    const again = await until(run, section, (m) => m && m.download && !m.text.includes("Downloading"),
                              "Download offered again");
    check("a download that cannot reach the network fails with a toast and offers Download again",
          failed && again.download, again);
    await clickButton(call, s, "Open menu");
    await click(call, s, '//a[normalize-space(.)="Search"]');
    await until(run, pageText, (t) => t.includes("Set up search"), "back on the start page");

    const light = await run(rootClass);
    check("light before the theme is stored", !/\bdark\b/.test(light), light);
    await run("localStorage.setItem('theme', 'dark'); arguments[0]()");
    // The web view writes its storage in the background: ending the session first may leave the
    // next run with the old theme.
    await until(run, "arguments[0]()", () => storedOnDisk("theme", "dark"), "the theme on disk");
    await screenshot(call, s, `${shots}/first.png`);
  } finally {
    await call("DELETE", s).catch(() => {});
  }
}

// The program must have ended before it starts again, or the next launch would only hand its
// command line to the one still running. Polls every `pause` ms until the program's name is gone
// from the session bus.
async function ended(what, pause = 100) {
  for (const deadline = Date.now() + 30_000; ;) {
    const owned = execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus",
      "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
      "app.lumetra.Lumetra"], { encoding: "utf8" });
    if (owned.includes("false")) break;
    if (Date.now() > deadline) throw new Error(`the program still runs after ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
  check(`the program ends with ${what}`, true);
}

await ended("its session");

// The second run, with the same data folders: dark from the first paint on. Then the light
// theme is chosen in the settings and the window closed at once, which with no tray ends the
// program.
{
  const { call, run, s } = await open_session(binary, port);
  try {
    await run(loaded);
    const cls = await run(rootClass);
    check("the stored theme is applied at load", /\bdark\b/.test(cls) && !/\blight\b/.test(cls), cls);
    await until(run, buttonNames, (names) => names.includes("Open menu"), "the frame after a restart");
    await screenshot(call, s, `${shots}/restarted.png`);
    await clickButton(call, s, "Open menu");
    await click(call, s, '//a[normalize-space(.)="Settings"]');
    await until(run, buttonNames, (names) => names.includes("Light"), "the appearance choices");
    await clickButton(call, s, "Light");
    const close = await findButton(call, s, "Close");
    // Not waited for: the program may end before the driver answers.
    const closing = call("POST", `${s}/element/${close}/click`, {}).catch(() => {});
    // Before the session ends, which would end the program itself. Looked at as soon as the
    // program is gone: a start that followed at once would read the storage then.
    await ended("a close right after the theme was chosen", 0);
    check("the theme is on disk once the program has ended", storedOnDisk("theme", "light"));
    await closing;
  } finally {
    await call("DELETE", s).catch(() => {});
  }
}

// The third run: the theme chosen just before the quit, and Alt+Space as the quick-search
// shortcut, as an earlier version stored it from its list: the settings load as they are, and
// the settings page shows the shortcut in use with the reason to choose another.
await ended("the second session");
writeFileSync(`${shots}/config/app.lumetra.Lumetra/settings.json`,
              JSON.stringify({ quickSearchShortcut: "Alt+Space" }));
{
  const { call, run, s } = await open_session(binary, port);
  try {
    await run(loaded);
    const cls = await run(rootClass);
    check("the theme chosen just before quitting is applied at load",
          /\blight\b/.test(cls) && !/\bdark\b/.test(cls), cls);
    const origin = await run("arguments[0](location.origin)");
    await call("POST", `${s}/url`, { url: `${origin}/settings` });
    const field = "const f = document.querySelector('select option[value=\"Alt+Shift+Space\"]')" +
      "?.parentElement; f?.scrollIntoView({ block: 'center' }); arguments[0](f && { value: " +
      "f.value, shown: f.selectedOptions[0]?.textContent, text: f.closest('section').innerText })";
    const shortcut = await until(run, field, (f) => f, "the shortcut field");
    check("the stored Alt+Space is kept, shown and explained", shortcut.value === "Alt+Space" &&
          shortcut.shown === "Alt + Space" &&
          shortcut.text.includes("Most desktops open the window menu with Alt + Space"), shortcut);
    const recovery = await run("const done = arguments[0]; window.__LUMETRA__.invoke(" +
                               "'recovery_status').then((r) => done(r.settings))");
    check("the settings file was read as it is", recovery === null, recovery);
    await run("let n = 0; const done = arguments[0]; const tick = () => ++n < 2 ? " +
              "requestAnimationFrame(tick) : done(); requestAnimationFrame(tick)");
    await screenshot(call, s, `${shots}/settings-alt-space.png`);
  } finally {
    await call("DELETE", s).catch(() => {});
  }
}
