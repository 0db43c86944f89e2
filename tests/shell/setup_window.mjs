// Drives the real program through WebKitWebDriver after its set-up: the page is shown, in the
// colour the desktop's appearance calls for.
// Usage: node setup_window.mjs <lumetra binary> <driver port> <colour>, the colour expected in
// the window's corner as "#RRGGBB".
import { execFileSync } from "node:child_process";

import { check, open_session } from "./webdriver_client.mjs";

const [binary, port, expected] = process.argv.slice(2);

// The colour of one screen pixel, as "#RRGGBB".
function pixel(x, y) {
  const text = execFileSync("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "txt:-"]);
  const hex = /#([0-9A-F]{6})\b/i.exec(text.toString());
  if (hex) return `#${hex[1].toUpperCase()}`;
  // 16 bits a channel: keep each channel's high byte.
  const wide = /#([0-9A-F]{12})\b/i.exec(text.toString());
  return wide ? `#${wide[1].replace(/(..)../g, "$1").toUpperCase()}` : text.toString();
}

const { call, run, s } = await open_session(binary, port);
try {
  await run("const done = arguments[0]; if (document.readyState === 'complete') done(); " +
            "else addEventListener('load', () => done());");
  const text = await run("arguments[0](document.body.innerText)");
  check("page shown", text.includes("Lumetra"), text);
  const rect = await call("GET", `${s}/window/rect`);
  // The page's first frames may reach the screen after its load event on a busy machine, so the
  // corner is read until it shows the colour or a minute has gone by.
  const deadline = Date.now() + 60_000;
  let seen = pixel(rect.x + 8, rect.y + 8);
  while (seen !== expected && Date.now() < deadline) {
    await new Promise((done) => setTimeout(done, 100));
    seen = pixel(rect.x + 8, rect.y + 8);
  }
  check(`window shows ${expected}`, seen === expected, seen);
} finally {
  await call("DELETE", s).catch(() => {});
}
