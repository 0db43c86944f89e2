// Runs the browser tests of the pages: serves a page export the way the window shell does,
// starts headless Chromium (Debian's, driven by playwright-core) with a profile in a fresh
// temporary folder, runs every case of the cases*.mjs files in turn, each in a browser context of its own,
// and prints one line per case and a closing count. Exits non-zero when any case fails.
// Usage: node run.mjs <export folder> [text]   (only the cases whose name holds text;
// LUMETRA_E2E_SHOTS=<folder> keeps a screenshot per case)
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

import { expectDeclaredAnswers } from "../answer-types.js";
import { installUncheckedFakeBridge } from "../fake-bridge.js";
import { answerAsset, serveExport } from "./server.mjs";

// Generous: a loaded machine may take long; a case still fails at once when a check is false.
const DEADLINE_MS = 60_000;

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Every cases*.mjs file beside this one exports CASES: name → async function of the case context.
const here = dirname(fileURLToPath(import.meta.url));
const CASES = {};
for (const file of readdirSync(here)
  .filter((f) => /^cases.*\.mjs$/.test(f))
  .sort()) {
  Object.assign(CASES, (await import(pathToFileURL(join(here, file)).href)).CASES);
}

const [exportDir, only = ""] = process.argv.slice(2);
if (!exportDir) {
  console.error("usage: node run.mjs <export folder>");
  process.exit(2);
}
const shotsDir = process.env.LUMETRA_E2E_SHOTS;
if (shotsDir) mkdirSync(shotsDir, { recursive: true });

// The context a case works with: `open(route, options)` opens a page of a fresh browser context
// (or of `options.context`) on `route`, with the fake bridge installed from `options.fake`
// ({ label, answers }, each answer one its wrapper declares) unless it is null; it records the
// page's console errors and uncaught exceptions in `errors`.
function caseEnv(browser, base, name) {
  const contexts = [];
  const pages = [];
  const accepted = [];
  const newContext = async () => {
    const context = await browser.newContext({
      colorScheme: "light",
      viewport: { width: 1180, height: 780 },
    });
    await context.route(/^asset:/, answerAsset);
    contexts.push(context);
    return context;
  };
  return {
    base,
    newContext,
    async open(route, { fake, context } = {}) {
      const ctx = context ?? (await newContext());
      const page = await ctx.newPage();
      page.setDefaultTimeout(DEADLINE_MS);
      const errors = [];
      page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
      page.on("pageerror", (e) => errors.push(String(e)));
      if (fake?.answers) expectDeclaredAnswers(fake.answers);
      if (fake !== null) await page.addInitScript(installUncheckedFakeBridge, fake ?? {});
      pages.push({ route, errors });
      await page.goto(base + route);
      return { page, errors, context: ctx };
    },
    // Lets the case's pages log console errors matching `pattern` (a RegExp): the noise a case
    // provokes on purpose. Any other console error or uncaught exception fails the case.
    acceptConsoleErrors(pattern) {
      accepted.push(pattern);
    },
    unexpectedErrors() {
      return pages.flatMap(({ route, errors }) =>
        errors.filter((e) => !accepted.some((p) => p.test(e))).map((e) => `${route}: ${e}`),
      );
    },
    async shot(page, suffix = "") {
      if (!shotsDir) return;
      await page.screenshot({
        path: join(shotsDir, `${name.replace(/[^a-z0-9]+/gi, "-")}${suffix}.png`),
      });
    },
    async close() {
      for (const c of contexts) await c.close();
    },
  };
}

// Playwright's messages carry a call log over several lines: keep the message and the awaited step.
function oneLine(e) {
  const lines = (e instanceof Error ? e.message : String(e))
    .replace(new RegExp(String.fromCharCode(27) + "\\[[0-9;]*m", "g"), "")
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l && l !== "Call log:");
  return lines.slice(0, 2).join(" | ");
}

const profileRoot = mkdtempSync(join(tmpdir(), "lumetra-e2e-"));
const server = await serveExport(exportDir);
let browser;
let passed = 0;
let failed = 0;
try {
  // Playwright keeps Chromium's profile in a folder of its own under TMPDIR: pointing TMPDIR at
  // a fresh folder puts it there, away from any other profile.
  const savedTmp = process.env.TMPDIR;
  process.env.TMPDIR = profileRoot;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
  if (savedTmp === undefined) delete process.env.TMPDIR;
  else process.env.TMPDIR = savedTmp;

  for (const [name, run] of Object.entries(CASES)) {
    if (!name.includes(only)) continue;
    const env = caseEnv(browser, server.url, name);
    try {
      await run(env);
      const unexpected = env.unexpectedErrors();
      if (unexpected.length > 0) throw new Error(`console errors: ${JSON.stringify(unexpected)}`);
      console.log(`ok: ${name}`);
      ++passed;
    } catch (e) {
      console.log(`FAIL: ${name}: ${oneLine(e)}`);
      ++failed;
    } finally {
      await env.close().catch(() => {});
    }
  }
} finally {
  await browser?.close();
  await server.close();
  rmSync(profileRoot, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
