// The one place that touches the window shell's injected bridge. Outside the shell calls reject
// with a plain text and listeners are not registered, so a page opened in an ordinary browser
// stays inert.

import type { Unsubscribe } from "./types";

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface LumetraBridge {
  readonly inShell: true;
  readonly label: string;
  /** The media server's "http://127.0.0.1:PORT/TOKEN/"; absent while none runs. */
  readonly mediaBase?: string;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Sends `bytes` as the raw body; anything but bytes goes as an empty one. */
  invokeBytes(name: string, bytes: Uint8Array | ArrayBuffer): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __LUMETRA__?: LumetraBridge;
  }
}

export const NOT_IN_SHELL = "This works only inside the Lumetra window.";

function bridge(): LumetraBridge | null {
  const b = typeof window === "undefined" ? undefined : window.__LUMETRA__;
  return b?.inShell === true ? b : null;
}

export function inShell(): boolean {
  return bridge() !== null;
}

/** The base address of the shell's media server, or null outside the shell or without one. */
export function mediaBase(): string | null {
  return bridge()?.mediaBase || null;
}

/** The label of the window this page runs in ("main" or "quick"), or null outside the shell. */
export function windowLabel(): string | null {
  return bridge()?.label ?? null;
}

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(name, withoutUndefined(args)) as Promise<T>;
}

export function invokeBytes<T>(name: string, bytes: Uint8Array | ArrayBuffer): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invokeBytes(name, bytes) as Promise<T>;
}

/**
 * Registers `handler` for the events the shell delivers to this page's window. The shell sends
 * a page only the events meant for its own window or for every window.
 */
export async function listen<T>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unsubscribe> {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (e) => handler(e.payload as T));
}
