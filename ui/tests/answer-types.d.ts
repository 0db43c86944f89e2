import type ts from "typescript";

export interface Wrapper {
  name: string;
  /** The awaited type of the wrapper's promise. */
  answer: ts.Type;
  /** Tagged `@notBuilt`: the core does not answer the command yet. */
  notBuilt: boolean;
}

export interface Wrappers {
  checker: ts.TypeChecker;
  /** By the command each wrapper sends. */
  wrappers: Map<string, Wrapper>;
}

export function readWrappers(): Wrappers;
export function mismatches(
  checker: ts.TypeChecker,
  value: unknown,
  type: ts.Type,
  path: string,
): string[];
/** The ways the fake bridge's answer to `name` differs from the one its wrapper declares. */
export function fakeAnswerMismatches(name: string, answer: unknown): string[];
/** Throws, naming every mismatch, unless each answer is one its wrapper declares. */
export function expectDeclaredAnswers(answers: Record<string, unknown>): void;
