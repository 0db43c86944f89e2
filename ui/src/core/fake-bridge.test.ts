import { afterEach, expect, it } from "vitest";
import { installFakeBridge, installUncheckedFakeBridge } from "../../tests/fake-bridge.js";
import { getSettings, inShell } from "./index";

afterEach(() => {
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

it("installs from its source text alone, as a browser test injects it", async () => {
  const fromSource = new Function(`return (${installUncheckedFakeBridge.toString()})`)() as (
    options: unknown,
  ) => void;
  fromSource(JSON.parse(JSON.stringify({ label: "quick", answers: { get_settings: { a: 1 } } })));
  expect(inShell()).toBe(true);
  expect(window.__LUMETRA__?.label).toBe("quick");
  expect(Object.isFrozen(window.__LUMETRA__)).toBe(true);
  await expect(getSettings()).resolves.toStrictEqual({ a: 1 });
});

it.each<[string, () => void, RegExp]>([
  [
    "an answer with a key its type lacks",
    () => installFakeBridge({ answers: { is_store_install: false, get_settings: { a: 1 } } }),
    /get_settings\.a: not in the type/,
  ],
  [
    "a later answer of nothing where the wrapper answers something",
    () => {
      installFakeBridge({ answers: { rebuild_index: null } });
      window.__FAKE__!.setAnswer("search_files", { delayMs: 5, value: null });
    },
    /search_files: null/,
  ],
  [
    "a command no wrapper sends",
    () => installFakeBridge({ answers: { get_setting: { error: "x" } } }),
    /get_setting: no wrapper sends it/,
  ],
])("refuses %s", (_, install, problem) => {
  expect(install).toThrow(problem);
});

it("takes rejections and the shell's own commands as they are", () => {
  installFakeBridge({ answers: { search_files: { error: "busy" }, "plugin:app|version": 3 } });
  window.__FAKE__!.setAnswer("get_settings", { delayMs: 5, error: "busy" });
  expect(window.__FAKE__!.calls).toEqual([]);
});
