// The WebDriver calls the window tests share: a session on the real program, started with
// "--automation" through WebKitWebDriver on a local port, the check that prints each result, and
// the steps a test takes on the session.
import { writeFileSync } from "node:fs";

// How many times, 100 ms apart, any wait of the window tests looks again before it gives up: a
// deadline for a machine loaded by the rest of the suite, where indexing runs the model over every
// file first. A wait that gives up sooner can fail on a slow machine.
export const PATIENCE = 1200;

export function check(what, ok, seen) {
  if (!ok) throw new Error(`${what}: saw ${JSON.stringify(seen)}`);
  console.log(`ok: ${what}`);
}

// Waits for the driver on `port` and opens a session on `binary`. Returns `call` (method, path on
// the driver, body: the answer's value), `run` (an async script's result) and `s`, the session's
// path.
export async function open_session(binary, port) {
  const base = `http://127.0.0.1:${port}`;
  async function call(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json)}`);
    return json.value;
  }
  // WebKitWebDriver answers once it listens; a loaded machine may take a while to start it.
  for (const deadline = Date.now() + 120_000; ;) {
    try { await call("GET", "/status"); break; } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const session = await call("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const s = `/session/${session.sessionId}`;
  const run = (script) => call("POST", `${s}/execute/async`, { script, args: [] });
  return { call, run, s };
}

// The steps the window tests take on a session (what open_session answers): `until` polls an
// async script until its result holds, `screenshot` saves the settled window into `shots`, and
// `find` and `click` reach an element by XPath, waiting for it to be there.
export function session_steps({ call, run, s }, shots) {
  // Polls `probe` (an async script's result) until `ok` holds of it, PATIENCE times at most.
  async function until(probe, ok, what, tries = PATIENCE) {
    let seen;
    for (let i = 0; i < tries; ++i) {
      seen = await run(probe);
      if (ok(seen)) return seen;
      await new Promise((r) => setTimeout(r, 100));
    }
    // What the window showed then, for the log of a failure that happened elsewhere.
    const page = await run("arguments[0](document.body.innerText)").catch((e) => String(e));
    throw new Error(`${what}: last saw ${JSON.stringify(seen)}; the page said ${JSON.stringify(page)}`);
  }

  // Saves the window once its transitions and animations have ended, so the picture shows what
  // a person would see after a moment.
  async function screenshot(name) {
    await until("arguments[0](document.getAnimations().filter((a) => a.playState === 'running')" +
                ".length)", (n) => n === 0, `the animations before ${name}`);
    // Two frames after the fonts have loaded, the route or dialog just shown has been painted in
    // full. Each wait is polled in short scripts, so that a frame slow to come on a loaded machine
    // is waited for instead of running into the driver's script timeout.
    await until("arguments[0](document.fonts.status)", (status) => status === "loaded",
                `the fonts before ${name}`);
    await run("window.__frames = 0; const tick = () => { if (++window.__frames < 2) " +
              "requestAnimationFrame(tick); }; requestAnimationFrame(tick); arguments[0]()");
    await until("arguments[0](window.__frames)", (frames) => frames >= 2,
                `two frames before ${name}`);
    const path = `${shots}/${name}.png`;
    // WebKitGTK's snapshot now and then fails outright ("unknown error"); a second try succeeds.
    let picture;
    for (let attempt = 1; !picture; ++attempt) {
      try { picture = await call("GET", `${s}/screenshot`); } catch (e) {
        if (attempt === 5) throw e;
        console.log(`note: screenshot ${name} failed, trying again: ${e.message}`);
      }
    }
    writeFileSync(path, Buffer.from(picture, "base64"));
    console.log(`screenshot: ${path}`);
  }

  // The element at `xpath`, once it is there: a page just shown, or shown again after the core
  // announced a change, may still be rendering it.
  async function find(xpath) {
    for (let i = 0; ; ++i) {
      try {
        return Object.values(await call("POST", `${s}/element`, { using: "xpath", value: xpath }))[0];
      } catch (e) {
        if (i >= PATIENCE || !e.message.includes("no such element")) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  // Clicks it; an element rendered again between the lookup and the click is looked up anew.
  async function click(xpath) {
    for (let i = 0; ; ++i) {
      try {
        return await call("POST", `${s}/element/${await find(xpath)}/click`, {});
      } catch (e) {
        if (i >= 20 || !e.message.includes("stale element")) throw e;
      }
    }
  }

  return { until, screenshot, find, click };
}

// A button by its accessible name or its text.
export const button = (name) => `//button[@aria-label="${name}" or normalize-space(.)="${name}"]`;
