// A stand-in for the window shell's bridge, for page tests without the shell. The unchecked
// installer is self-contained (no imports, nothing from this module's scope) because browser
// tests inject it by its source text; its options must therefore be plain JSON. Those tests
// check the answers they hand it themselves, before they cross into the browser.

import { expectDeclaredAnswers } from "./answer-types.js";

/**
 * Installs the fake in this window as installUncheckedFakeBridge does, for the component and
 * page tests: throws, naming the differences, unless each answer of `options` is one its wrapper
 * in core/commands.ts declares, and the controller's setAnswer throws likewise.
 * @param {import("./fake-bridge").FakeBridgeOptions} [options]
 */
export function installFakeBridge(options = {}) {
  expectDeclaredAnswers(options.answers ?? {});
  installUncheckedFakeBridge(options);
  const controller = /** @type {import("./fake-bridge").FakeController} */ (window.__FAKE__);
  const setAnswer = controller.setAnswer;
  controller.setAnswer = (name, value) => {
    expectDeclaredAnswers({ [name]: value });
    setAnswer(name, value);
  };
}

/**
 * Defines window.__LUMETRA__ as the shell would and keeps the controller on window.__FAKE__.
 * An answer is the value to resolve with, `{ error: "text" }` to reject, or
 * `{ delayMs, value }` / `{ delayMs, error }` to settle later, or `{ until: "other_command",
 * value | error }` to settle once the page sends that command, as a running backup ends when
 * it is cancelled. A command without an answer rejects with "Command NAME not found", as the
 * shell does. `inShell: false` stands for a page outside the window: the bridge is there, but
 * the pages must send nothing through it.
 * @param {import("./fake-bridge").FakeBridgeOptions} [options]
 */
export function installUncheckedFakeBridge(options = {}) {
  const label = options.label ?? "main";
  const answers = new Map(Object.entries(options.answers ?? {}));
  /** @type {import("./fake-bridge").FakeCall[]} */
  const calls = [];
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const listeners = new Map();
  /** @type {Map<string, (() => void)[]>} */
  const waiting = new Map();

  // What crosses the shell's boundary is JSON: copies keep the page and the test apart.
  const wire = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const directiveKeys = ["error", "delayMs", "until", "value"];
  const isDirective = (answer) =>
    answer !== null &&
    typeof answer === "object" &&
    !Array.isArray(answer) &&
    ("error" in answer || "delayMs" in answer || "until" in answer) &&
    Object.keys(answer).every((key) => directiveKeys.includes(key));

  const reply = (name) => {
    if (!answers.has(name)) return Promise.reject("Command " + name + " not found");
    const answer = answers.get(name);
    const directive = isDirective(answer) ? answer : { value: answer };
    const settle = () =>
      "error" in directive
        ? Promise.reject(directive.error)
        : Promise.resolve(wire(directive.value));
    if (directive.until !== undefined) {
      return new Promise((resolve) => {
        waiting.set(directive.until, [...(waiting.get(directive.until) ?? []), resolve]);
      }).then(settle);
    }
    if (!directive.delayMs) return settle();
    return new Promise((resolve) => setTimeout(resolve, directive.delayMs)).then(settle);
  };
  // Records a call and answers it, then lets go of the answers that waited for it.
  const call = (name, args, bytes) => {
    calls.push(bytes === undefined ? { name, args } : { name, args, bytes });
    const answer = reply(name);
    for (const release of waiting.get(name) ?? []) release();
    waiting.delete(name);
    return answer;
  };

  // As the shell's page API: only bytes travel, anything else (a Blob) as an empty body.
  const byteLength = (bytes) =>
    bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes) ? bytes.byteLength : 0;

  const api = {
    inShell: options.inShell ?? true,
    label,
    ...(options.mediaBase === undefined ? {} : { mediaBase: options.mediaBase }),
    invoke(name, args) {
      return call(name, wire(args === undefined ? {} : args));
    },
    invokeBytes(name, bytes) {
      return call(name, null, byteLength(bytes));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => handler({ event, payload });
      listeners.get(event).add(entry);
      return Promise.resolve(() => {
        listeners.get(event).delete(entry);
      });
    },
  };
  Object.freeze(api);

  const controller = {
    calls,
    /** Delivers to this page unless `target` names another window. */
    emit(event, payload, target) {
      if (target !== undefined && target !== label) return;
      for (const entry of [...(listeners.get(event) ?? [])]) {
        try {
          entry(wire(payload));
        } catch (err) {
          console.error(err);
        }
      }
    },
    setAnswer(name, value) {
      answers.set(name, value);
    },
  };

  // Configurable, unlike the shell's, so that a test can remove it or install another.
  Object.defineProperty(window, "__LUMETRA__", { value: api, configurable: true });
  Object.defineProperty(window, "__FAKE__", { value: controller, configurable: true });
}
