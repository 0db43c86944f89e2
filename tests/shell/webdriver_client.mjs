// The WebDriver calls the window tests share: a session on the real program, started with
// "--automation" through WebKitWebDriver on a local port, and the check that prints each result.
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
  for (let i = 0; ; ++i) {
    try { await call("GET", "/status"); break; } catch (e) {
      if (i > 100) throw e;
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
