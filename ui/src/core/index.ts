// The pages' only door to the core and the window shell: command wrappers, event subscriptions,
// the user-facing error rule and the shell's own plugins.

export { inShell, windowLabel, NOT_IN_SHELL } from "./bridge";
export type { LumetraBridge, ShellEvent } from "./bridge";
export * from "./commands";
export * from "./events";
export * from "./shell";
export { errorText, FALLBACK_ERROR_TEXT, SCAN_CANCELED_TEXT } from "./errors";
export type * from "./types";
