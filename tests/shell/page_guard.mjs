// Drives the real program through WebKitWebDriver to check that its pages stay its own: plugin
// commands outside the allow-list are refused, frames get no bridge, and navigations to other
// schemes (another app scheme, the web, a dropped file) and new windows go nowhere.
// Usage: node page_guard.mjs <lumetra binary> <driver port>
const [binary, port] = process.argv.slice(2);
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

function check(what, ok, seen) {
  if (!ok) throw new Error(`${what}: saw ${JSON.stringify(seen)}`);
  console.log(`ok: ${what}`);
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
// Sets off a navigation of the top page and reports, a little later, that the page is still the
// same document at the same address.
const stays = (start) => run(
  "const done = arguments[0]; window.__guard = 'here'; const from = location.href; " + start +
  "; setTimeout(() => done(window.__guard === 'here' && location.href === from), 800);");
try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");

  const acl = await run("const done = arguments[0]; " +
                        "window.__LUMETRA__.invoke('plugin:dialog|message', {message: 'hi'})" +
                        ".then((v) => done(['resolved', v]), (e) => done(['rejected', e]))");
  check("plugin:dialog|message refused", acl[0] === "rejected" &&
        acl[1] === "Command plugin:dialog|message not allowed by ACL", acl);
  const upload = await run("const done = arguments[0]; " +
                           "window.__LUMETRA__.invokeBytes('nope', new Uint8Array([1, 2]))" +
                           ".then((v) => done(['resolved', v]), (e) => done(['rejected', e]))");
  check("an upload from the page reaches the commands", upload[0] === "rejected" &&
        upload[1] === "Command nope not found", upload);

  const frame = await run(
    "const done = arguments[0]; const f = document.createElement('iframe'); " +
    "document.body.appendChild(f); const w = f.contentWindow; " +
    "done([w.__LUMETRA__ === undefined, " +
    "!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.lumetra)]);");
  check("a frame has no bridge", frame[0] && frame[1], frame);

  for (const target of ["data:text/html,<p>elsewhere</p>", "https://example.invalid/"]) {
    const framed = await run(
      "const done = arguments[0]; const f = document.createElement('iframe'); " +
      `f.src = ${JSON.stringify(target)}; document.body.appendChild(f); ` +
      "setTimeout(() => { let at; try { at = f.contentWindow.location.href; } " +
      "catch (e) { at = 'elsewhere'; } done(at); }, 800);");
    check(`a frame's navigation to ${target} refused`, framed === "about:blank", framed);
  }

  for (const target of ["asset://localhost/etc/hostname", "https://example.invalid/",
                        "file:///etc/hostname"]) {
    check(`navigation to ${target} refused`,
          await stays(`location.href = ${JSON.stringify(target)}`) === true, target);
  }
  const opened = await run("arguments[0](window.open('lumetra://localhost/index.html') === null)");
  check("no new window", opened === true, opened);
} finally {
  await call("DELETE", s).catch(() => {});
}
