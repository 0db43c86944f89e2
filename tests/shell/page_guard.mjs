// Drives the real program through WebKitWebDriver to check that its pages stay its own: plugin
// commands outside the allow-list are refused, frames get no bridge, and navigations to other
// schemes (another app scheme, the web, a dropped file) and new windows go nowhere.
// Usage: node page_guard.mjs <lumetra binary> <driver port>
import { check, open_session } from "./webdriver_client.mjs";

const [binary, port] = process.argv.slice(2);
const { call, run, s } = await open_session(binary, port);
// Page script that runs `then` once the program has decided on every navigation the page set off
// before it. A scripted navigation starts in a task of its own, which a zero timeout set after it
// follows; it then asks the program, which answers the page's messages in the order they come, so
// the answer to a bridge call made from that timeout comes after the decision. A navigation let
// through begins to leave the document as soon as its decision arrives, firing beforeunload; one
// held back leaves no trace. So the checks read a listener of that event once the decisions are
// in, instead of waiting a while in case the page goes.
const decided = (then) =>
  `setTimeout(() => window.__LUMETRA__.invoke('nope').catch(() => {}).then(() => { ${then} }), 0);`;
// Sets off a navigation of the top page and reports, once the program has decided on it, that the
// page never began to leave and is still the same document at the same address.
const stays = (start) => run(
  "const done = arguments[0]; window.__guard = 'here'; const from = location.href; " +
  "let leaving = false; addEventListener('beforeunload', () => { leaving = true; }); " + start +
  "; " + decided("done(!leaving && window.__guard === 'here' && location.href === from);"));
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

  // The frame is in place, with its first empty document, before its navigation is set off, so
  // that its beforeunload is heard.
  for (const target of ["data:text/html,<p>elsewhere</p>", "https://example.invalid/"]) {
    const framed = await run(
      "const done = arguments[0]; const f = document.createElement('iframe'); " +
      "document.body.appendChild(f); let leaving = false; " +
      "f.contentWindow.addEventListener('beforeunload', () => { leaving = true; }); " +
      `f.src = ${JSON.stringify(target)}; ` +
      decided("let at; try { at = f.contentWindow.location.href; } " +
              "catch (e) { at = 'elsewhere'; } done(leaving ? 'leaving for ' + at : at);"));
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
