import { afterEach, expect, it } from "vitest";
import { installFakeBridge } from "../../tests/fake-bridge.js";
import { getSettings, inShell } from "./index";

afterEach(() => {
  delete (window as { __LUMETRA__?: unknown }).__LUMETRA__;
  delete (window as { __FAKE__?: unknown }).__FAKE__;
});

it("installs from its source text alone, as a browser test injects it", async () => {
  const fromSource = new Function(`return (${installFakeBridge.toString()})`)() as (
    options: unknown,
  ) => void;
  fromSource(JSON.parse(JSON.stringify({ label: "quick", answers: { get_settings: { a: 1 } } })));
  expect(inShell()).toBe(true);
  expect(window.__LUMETRA__?.label).toBe("quick");
  expect(Object.isFrozen(window.__LUMETRA__)).toBe(true);
  await expect(getSettings()).resolves.toStrictEqual({ a: 1 });
});
