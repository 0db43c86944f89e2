export interface FakeAnswerDirective {
  error?: string;
  delayMs?: number;
  /** Settles once the page sends this command. */
  until?: string;
  value?: unknown;
}

export interface FakeBridgeOptions {
  label?: string;
  /** False for a page outside the window: the pages must send nothing. True when left out. */
  inShell?: boolean;
  /** The media server's base address the page API offers; none when left out. */
  mediaBase?: string;
  /** Command name → the value to answer, or a FakeAnswerDirective. */
  answers?: Record<string, unknown>;
}

export interface FakeCall {
  name: string;
  /** The arguments as they would cross the wire; null for a raw-bytes call. */
  args: Record<string, unknown> | null;
  /** The body's length in bytes, for a raw-bytes call. */
  bytes?: number;
}

export interface FakeController {
  calls: FakeCall[];
  /** Delivers to this page unless `target` names another window. */
  emit(event: string, payload?: unknown, target?: string): void;
  setAnswer(name: string, value: unknown): void;
}

declare global {
  interface Window {
    __FAKE__?: FakeController;
  }
}

/** Installs the fake once its answers are ones their wrappers declare; setAnswer checks too. */
export function installFakeBridge(options?: FakeBridgeOptions): void;
/** Installs the fake as given: self-contained, for injecting by its source text. */
export function installUncheckedFakeBridge(options?: FakeBridgeOptions): void;
