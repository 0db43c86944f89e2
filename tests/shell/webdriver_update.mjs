// Drives the real program, installed per user, through an update from its loopback feed: the
// removal of what an interrupted install left, the start-up offer, the About page's check offering
// "Update to 0.4.0", and the install, after which the program starts <prefix>/current/bin/lumetra
// in its place (the release's stand-in, which notes it was started) with current switched to 0.4.0
// and 0.3.1 kept.
// Usage: node webdriver_update.mjs <prefix> <driver port> <work folder>
import { existsSync, readFileSync, readlinkSync } from "node:fs";

import { PATIENCE, check, open_session, session_steps } from "./webdriver_client.mjs";

const [prefix, port, work] = process.argv.slice(2);
const pageText = "arguments[0](document.body ? document.body.innerText : '')";

const session = await open_session(`${prefix}/versions/0.3.1/bin/lumetra`, port);
const { until, screenshot } = session_steps(session, work);
const { call, run, s } = session;

// What a check answers, for the message when an expected text never shows.
const answer = await run("const done = arguments[0]; window.__LUMETRA__.invoke('plugin:updater|check')" +
                         ".then((v) => done(['resolved', v]), (e) => done(['rejected', String(e)]))");
check("the check answers the offer", answer[0] === "resolved" && answer[1]?.version === "0.4.0",
      answer);
// The pages are answered only once the start is set up, which removed what an interrupted install
// left; no install has run yet to remove it.
const leftovers = [".update.zip", "versions/0.3.2.partial"]
  .filter((name) => existsSync(`${prefix}/${name}`));
check("the start removed what an interrupted install left", leftovers.length === 0, leftovers);
await until(pageText, (t) => t.includes("Lumetra 0.4.0 is available"), "the start-up offer");
check("the start-up check offers 0.4.0", true);

await run("location.assign('/about'); arguments[0]()");
const button = (name) => `//button[normalize-space(.)="${name}"]`;
await until(pageText, (t) => t.includes("Check for updates"), "the About page's version widget");
const checkButton = await call("POST", `${s}/element`, { using: "xpath", value: button("Check for updates") });
await call("POST", `${s}/element/${Object.values(checkButton)[0]}/click`, {});
await until(pageText, (t) => t.includes("Update to 0.4.0"), "the About page's offer");
check("a check on About offers \"Update to 0.4.0\"", true);
await screenshot("about-offer");

const update = await call("POST", `${s}/element`, { using: "xpath", value: button("Update to 0.4.0") });
// The click's answer may not come back: the program ends and hands over to the new version.
await call("POST", `${s}/element/${Object.values(update)[0]}/click`, {}).catch(() => {});

for (let i = 0; !existsSync(`${work}/restarted`); ++i) {
  if (i > PATIENCE) throw new Error("the updated program was never started");
  await new Promise((r) => setTimeout(r, 100));
}
check("the program restarted into current/bin/lumetra",
      readFileSync(`${work}/restarted`, "utf8").trim() === `${prefix}/current/bin/lumetra`,
      readFileSync(`${work}/restarted`, "utf8"));
check("current links to the new version", readlinkSync(`${prefix}/current`) === "versions/0.4.0",
      readlinkSync(`${prefix}/current`));
check("the replaced version stays", existsSync(`${prefix}/versions/0.3.1/bin/lumetra`), null);
