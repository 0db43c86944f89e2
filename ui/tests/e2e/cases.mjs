// The browser cases of the pages: each an async function of the runner's case context (run.mjs:
// open, newContext, shot, base) that throws when the pages do not behave. The expected texts
// are the pages' own, fixed texts.

import {
  SETTINGS,
  HEALTHY,
  answers,
  LOAD,
  expect,
  calls,
  waitForCall,
  button,
  menuButton,
  startScreen,
  framedAndShows,
  DAMAGED_TITLE,
  UNAVAILABLE_TITLE,
} from "./support.mjs";

export const CASES = {
  async "recovery screen of a damaged library"({ open, shot }) {
    const { page } = await open("/", {
      fake: {
        label: "main",
        answers: answers({ recovery_status: { ...HEALTHY, index: "damaged" } }),
      },
    });
    await page.getByText(DAMAGED_TITLE, { exact: true }).waitFor();
    await page
      .getByText(
        "Lumetra couldn't read its search library. Rebuild it to search your folders again. Your files aren't changed.",
        { exact: true },
      )
      .waitFor();
    for (const name of ["Rebuild library", "Restore from backup", "Try again"])
      await button(page, name).waitFor();
    expect(
      "no link to settings",
      (await page.getByRole("link", { name: "Open settings" }).count()) === 0,
      "a link",
    );
    await shot(page);
  },

  async "rebuild library asks first, then rebuilds"({ open, shot }) {
    const { page } = await open("/", {
      fake: {
        label: "main",
        answers: answers({
          recovery_status: { ...HEALTHY, index: "damaged" },
          rebuild_index: null,
        }),
      },
    });
    const dialog = page.getByRole("alertdialog").or(page.getByRole("dialog"));
    await button(page, "Rebuild library").click();
    await dialog.getByText("Rebuild your library?", { exact: true }).waitFor();
    await dialog
      .getByText(
        "Every folder is read again, which can take a while for large libraries. Your files aren't changed.",
        {
          exact: true,
        },
      )
      .waitFor();
    await shot(page, "-asking");
    expect(
      "nothing rebuilt while asking",
      !(await calls(page)).includes("rebuild_index"),
      await calls(page),
    );
    await button(dialog, "Cancel").click();
    await dialog.waitFor({ state: "hidden" });
    expect(
      "nothing rebuilt after Cancel",
      !(await calls(page)).includes("rebuild_index"),
      await calls(page),
    );

    await button(page, "Rebuild library").click();
    await button(dialog, "Rebuild").click();
    await waitForCall(page, "rebuild_index");
    await page
      .getByText("Rebuilding your library. Search fills in as files are read.", { exact: true })
      .waitFor();
  },

  async "recovery screen of an unreachable library"({ open, shot }) {
    const { page } = await open("/favorites", {
      fake: {
        label: "main",
        answers: answers({
          recovery_status: { ...HEALTHY, index: "unavailable" },
          reopen_index: null,
        }),
      },
    });
    await page.getByText(UNAVAILABLE_TITLE, { exact: true }).waitFor();
    await page
      .getByText("Connect the drive that holds your Lumetra storage folder, then try again.", {
        exact: true,
      })
      .waitFor();
    const settings = page.getByRole("link", { name: "Open settings", exact: true });
    const href = await settings.getAttribute("href");
    expect("Open settings leads to /settings", /\/settings$/.test(href ?? ""), href);
    expect(
      "no rebuild offered",
      (await button(page, "Rebuild library").count()) === 0,
      "a rebuild button",
    );
    await shot(page);
    await button(page, "Try again").click();
    await waitForCall(page, "reopen_index");
  },

  async "settings open while the library is damaged"({ open, shot }) {
    const fake = {
      label: "main",
      answers: answers({ recovery_status: { ...HEALTHY, index: "damaged" } }),
    };
    const { page } = await open("/settings", { fake });
    await waitForCall(page, "recovery_status");
    expect(
      "no recovery screen on /settings",
      !(await framedAndShows(page, DAMAGED_TITLE)),
      "the recovery screen",
    );
    expect("title", (await page.title()) === "Settings · Lumetra", await page.title());
    await shot(page);
  },

  async "start screen while the first load is held, then the frame"({ open, shot }) {
    const held = await open("/", {
      fake: {
        label: "main",
        answers: answers({ get_settings: { delayMs: 3_600_000, value: SETTINGS } }),
      },
    });
    for (const name of LOAD) await waitForCall(held.page, name);
    await startScreen(held.page).first().waitFor();
    expect("no frame while held", (await menuButton(held.page).count()) === 0, "Open menu");
    await shot(held.page, "-held");

    const late = await open("/", {
      fake: {
        label: "main",
        answers: answers({ get_settings: { delayMs: 300, value: SETTINGS } }),
      },
    });
    await menuButton(late.page).waitFor();
    expect("start screen gone", (await startScreen(late.page).count()) === 0, "Starting Lumetra");
  },

  async "quick search has no frame"({ open, shot }) {
    const { page } = await open("/quick", { fake: { label: "quick", answers: answers() } });
    for (const name of LOAD) await waitForCall(page, name);
    await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
    // A frame would render with the first answers; let the page settle on them first.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect("title", (await page.title()) === "Quick search · Lumetra", await page.title());
    expect("no menu button", (await menuButton(page).count()) === 0, "Open menu");
    expect("no start screen", (await startScreen(page).count()) === 0, "Starting Lumetra");
    await shot(page);
  },

  async "dark in one page turns the other page dark"({ open, newContext, shot }) {
    const context = await newContext();
    const fake = { label: "main", answers: answers() };
    const first = await open("/settings", { fake, context });
    const second = await open("/", { fake, context });
    for (const { page } of [first, second]) for (const name of LOAD) await waitForCall(page, name);
    const rootClass = (p) => p.evaluate(() => document.documentElement.className);
    expect(
      "light at first",
      /\blight\b/.test(await rootClass(second.page)),
      await rootClass(second.page),
    );
    await second.page.evaluate(() => (window.__marker = "same document"));

    const control = first.page
      .getByRole("radio", { name: "Dark", exact: true })
      .or(button(first.page, "Dark"));
    if ((await control.count()) > 0) await control.first().click();
    else await first.page.evaluate(() => localStorage.setItem("theme", "dark"));

    await second.page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    expect(
      "not reloaded",
      (await second.page.evaluate(() => window.__marker)) === "same document",
      "a reload",
    );
    expect(
      "light gone",
      !/\blight\b/.test(await rootClass(second.page)),
      await rootClass(second.page),
    );
    await shot(second.page);
  },

  async "outside the shell the pages render and invoke nothing"({ open, shot }) {
    for (const route of ["/", "/settings", "/quick"]) {
      const { page, errors } = await open(route, { fake: null });
      const foreign = [];
      page.on(
        "request",
        (r) => !r.url().startsWith(new URL(page.url()).origin) && foreign.push(r.url()),
      );
      if (route === "/quick") {
        await page.waitForFunction(
          () => (document.getElementById("root")?.childElementCount ?? 0) > 0,
        );
      } else {
        await menuButton(page).waitFor();
        expect(
          `no window buttons on ${route}`,
          (await button(page, "Minimize").count()) === 0,
          "Minimize",
        );
      }
      expect(
        `no bridge on ${route}`,
        await page.evaluate(() => window.__LUMETRA__ === undefined),
        "a bridge",
      );
      expect(`no console errors on ${route}`, errors.length === 0, errors);
      expect(`no requests elsewhere from ${route}`, foreign.length === 0, foreign);
      if (route === "/") await shot(page);
    }
  },

  async "settings notice after a reset offers the folders back"({ open, shot }) {
    const fake = {
      label: "main",
      answers: answers({
        recovery_status: {
          ...HEALTHY,
          settings: "reset",
          restorableFolders: ["/media/photos", "/home/user/Pictures"],
        },
        restore_folders: SETTINGS,
      }),
    };
    const { page } = await open("/", { fake });
    await page
      .getByText(
        "Your settings couldn't be read and were reset. 2 library folders can be restored.",
        { exact: true },
      )
      .waitFor();
    await button(page, "Dismiss").waitFor();
    await shot(page);
    await button(page, "Restore folders").click();
    await waitForCall(page, "restore_folders");
  },

  async "the menu navigates without a reload"({ open, shot }) {
    const { page } = await open("/", { fake: { label: "main", answers: answers() } });
    await page.evaluate(() => (window.__marker = "same document"));
    for (const [entry, path, title] of [
      ["Settings", "/settings", "Settings · Lumetra"],
      ["Favorites", "/favorites", "Favorites · Lumetra"],
      ["Search", "/", "Lumetra"],
    ]) {
      await menuButton(page).click();
      const sheet = page.getByRole("dialog", { name: "Menu" });
      await sheet.waitFor();
      if (path === "/settings") await shot(page, "-sheet");
      await sheet.getByRole("link", { name: entry, exact: true }).click();
      await page.waitForURL((u) => u.pathname === path);
      await sheet.waitFor({ state: "hidden" });
      await page.waitForFunction((t) => document.title === t, title);
      expect(
        `no reload on the way to ${path}`,
        (await page.evaluate(() => window.__marker)) === "same document",
        "a reload",
      );
    }
  },

  async "page requests resolve like the shell's"({ base }) {
    const body = async (path) => {
      const res = await fetch(base + path);
      return [res.status, res.headers.get("content-type"), await res.text()];
    };
    const [, , index] = await body("/index.html");
    const [, , quick] = await body("/quick.html");
    const [, , view] = await body("/people/view.html");
    expect("the export has distinct pages", index !== quick && quick !== view, "the same page");
    for (const [path, want] of [
      ["/", index],
      ["", index],
      ["/quick", quick],
      ["/quick/", quick],
      ["/people/view?id=7", view],
      ["/people%2Fview", view],
      ["/no/such/page", index],
    ]) {
      const [status, type, text] = await body(path);
      expect(
        `${JSON.stringify(path)} answered`,
        status === 200 && type.startsWith("text/html") && text === want,
        [status, type],
      );
    }
  },
};
