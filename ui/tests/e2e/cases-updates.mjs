// The browser cases of updating on the fake core: the start-up offer of the main window, the one
// install toast with its percentages, the About page's version widget, and the windows that
// never check.

import {
  button,
  callsOf,
  emit,
  expect,
  readyAnswers,
  setAnswer,
  settle,
  shows,
  waitForCall,
} from "./support.mjs";

const OFFER = {
  rid: 3,
  currentVersion: "0.3.1",
  version: "0.4.0",
  date: "2026-03-05T10:00:00Z",
  body: "Faster search.",
  rawJson: { url: "https://releases.invalid/p.zip", signature: "AA==" },
};
const PROGRESS = "updater://download-progress";

async function openApp(env, route, changes = {}, label = "main") {
  const context = await env.newContext();
  await context.clock.install();
  const opened = await env.open(route, {
    context,
    fake: {
      label,
      answers: readyAnswers({
        is_store_install: false,
        "plugin:app|version": "0.3.1",
        "plugin:updater|has_feed": true,
        "plugin:updater|check": OFFER,
        "plugin:updater|download_and_install": { delayMs: 60_000, value: null },
        ...changes,
      }),
    },
  });
  return opened.page;
}

const checks = async (page) => (await callsOf(page, "plugin:updater|check")).length;

export const CASES = {
  async "updates: the main window offers a newer version once, and Update installs it"(env) {
    const page = await openApp(env, "/about");
    await shows(page, "Lumetra 0.4.0 is available", "Install it now, or later from About.");
    // Moving to another page inside the window does not check again.
    await page.getByRole("link", { name: "Support the work" }).click();
    await page.getByRole("heading", { name: "Support", level: 1 }).waitFor();
    await settle(page);
    expect("one check per page load", (await checks(page)) === 1, await checks(page));

    await button(page, "Update").click();
    await shows(page, "Downloading Lumetra 0.4.0…");
    await waitForCall(page, "plugin:updater|download_and_install");
    const [args] = await callsOf(page, "plugin:updater|download_and_install");
    expect("the offer's handle", args.rid === 3, args);
    await emit(page, PROGRESS, { event: "Started", data: { contentLength: 1000 } });
    await shows(page, "Downloading Lumetra 0.4.0… 0%");
    await emit(page, PROGRESS, { event: "Progress", data: { chunkLength: 256 } });
    await shows(page, "Downloading Lumetra 0.4.0… 25%");
    await emit(page, PROGRESS, { event: "Progress", data: { chunkLength: 5000 } });
    await shows(page, "Downloading Lumetra 0.4.0… 100%");
    await page.clock.runFor(60_000);
    await shows(page, "Update installed. Lumetra is restarting.");
    const left = await page.getByText(/^Downloading Lumetra/).count();
    expect("the same toast turned into the result", left === 0, left);
  },

  async "updates: a download without a total shows no percent, and a failure says so"(env) {
    const page = await openApp(env, "/about", {
      "plugin:updater|download_and_install": { delayMs: 60_000, error: "bad signature" },
    });
    await button(page, "Update").click();
    await waitForCall(page, "plugin:updater|download_and_install");
    await emit(page, PROGRESS, { event: "Started", data: {} });
    await emit(page, PROGRESS, { event: "Progress", data: { chunkLength: 256 } });
    await settle(page);
    await shows(page, "Downloading Lumetra 0.4.0…");
    const percents = await page.getByText(/%$/).count();
    expect("no percent without a total", percents === 0, percents);
    await page.clock.runFor(60_000);
    await shows(page, "The update couldn't be installed. Try again later.");
    expect(
      "the core's text is not shown",
      (await page.getByText("bad signature").count()) === 0,
      "",
    );
  },

  async "updates: the quick window and a store install never check"(env) {
    const quick = await openApp(env, "/quick", {}, "quick");
    await quick.getByRole("textbox").first().waitFor();
    await settle(quick);
    expect("the quick window never checks", (await checks(quick)) === 0, "");

    const store = await openApp(env, "/about", { is_store_install: true });
    await waitForCall(store, "is_store_install");
    await settle(store);
    expect("a store install never checks", (await checks(store)) === 0, "");
  },

  async "updates: a build without a release feed says so and never checks"(env) {
    const page = await openApp(env, "/about", { "plugin:updater|has_feed": false });
    const version = page.getByRole("region", { name: "Version" });
    await shows(version, "Lumetra", "0.3.1", "This version doesn't check for updates.");
    await settle(page);
    expect("no check at start or on About", (await checks(page)) === 0, await checks(page));
    const offered = await button(version, "Check for updates").count();
    expect("no button to check", offered === 0, offered);
    const blamed = await page.getByText(/connection/).count();
    expect("the connection is never blamed", blamed === 0, blamed);
  },

  async "about: the version widget checks: latest, failed, then an offer"(env) {
    const page = await openApp(env, "/about", {
      "plugin:updater|check": { delayMs: 60_000, value: null },
    });
    const version = page.getByRole("region", { name: "Version" });
    await shows(version, "Lumetra", "0.3.1");
    await page.clock.runFor(60_000);
    expect("no status before a check", (await version.locator("p").count()) === 1, "");
    await button(version, "Check for updates").click();
    await shows(version, "Checking for updates…");
    expect("held while checking", await button(version, "Check for updates").isDisabled(), "");
    const spinning = await button(version, "Check for updates").locator(".animate-spin").count();
    expect("a spinner while checking", spinning === 1, spinning);
    await page.clock.runFor(60_000);
    await shows(version, "You have the latest version.");

    await setAnswer(page, "plugin:updater|check", { error: "offline" });
    await button(version, "Check for updates").click();
    await shows(version, "Couldn't check for updates. Check your connection and try again.");

    await setAnswer(page, "plugin:updater|check", OFFER);
    await setAnswer(page, "plugin:updater|download_and_install", { error: "bad signature" });
    await button(version, "Check for updates").click();
    await button(version, "Update to 0.4.0").click();
    await shows(page, "The update couldn't be installed. Try again later.");
    // The offer stays after a failed install, so its button can be pressed again.
    await setAnswer(page, "plugin:updater|download_and_install", { delayMs: 60_000, value: null });
    await button(version, "Update to 0.4.0").click();
    await shows(page, "Downloading Lumetra 0.4.0…");
    const installs = (await callsOf(page, "plugin:updater|download_and_install")).map((a) => a.rid);
    expect("the same offer installed twice", JSON.stringify(installs) === "[3,3]", installs);
  },

  async "updates: the start-up check stays silent without an offer or on a failure"(env) {
    const cases = [
      ["no newer version", { "plugin:updater|check": null }, 1],
      ["a failed check", { "plugin:updater|check": { error: "offline" } }, 1],
      ["a failed store question", { is_store_install: { error: "no answer" } }, 0],
    ];
    for (const [what, changes, checked] of cases) {
      const page = await openApp(env, "/", changes);
      await waitForCall(page, "is_store_install");
      if (checked) await waitForCall(page, "plugin:updater|check");
      await settle(page);
      expect(`${what}: checks`, (await checks(page)) === checked, await checks(page));
      const toasts = await page.locator("[data-sonner-toast]").count();
      expect(`${what}: no toast`, toasts === 0, toasts);
    }
  },

  async "about: outside the window shell the version reads – and a check fails"(env) {
    const { page } = await env.open("/about", { fake: null });
    const version = page.getByRole("region", { name: "Version" });
    await shows(version, "–");
    await button(version, "Check for updates").click();
    await shows(version, "Couldn't check for updates. Check your connection and try again.");
    await shows(page, "Terms", "Privacy");
  },
};
