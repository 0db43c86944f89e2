// Every text module of the pages (…-text.ts, text.ts), found by name so that a new one is held
// too, against the words of other desktops: Lumetra runs on Linux, where there is no PC's
// Recycle Bin, Finder or notification area to point the user at.

import { describe, expect, it } from "vitest";

const MODULES = import.meta.glob<Record<string, unknown>>(["./**/*-text.ts", "./**/text.ts"], {
  eager: true,
});

const FOREIGN_WORDS: readonly [string, RegExp][] = [
  ["Windows", /\bWindows\b/],
  ["PC", /\bPCs?\b/],
  ["Microsoft", /\bMicrosoft\b/],
  ["Finder", /\bFinder\b/],
  ["Recycle Bin", /\brecycle bin\b/i],
  ["notification area", /\bnotification area\b/i],
];

interface Found {
  where: string;
  text: string;
}

// Stands in for any argument: reads as "sample" in a text and as 1 in arithmetic, and every
// property or call of it is itself again, so that a text function runs without knowing its types.
const STAND_IN: unknown = new Proxy(function () {}, {
  get: (_target, key) => {
    if (key === Symbol.toPrimitive) return (hint: string) => (hint === "number" ? 1 : "sample");
    if (key === Symbol.iterator) return function* () {};
    return STAND_IN;
  },
  apply: () => STAND_IN,
});

// What a function is called with, in every argument: a stand-in, then null, and the numbers that
// pick a text's other branches (none, one, many). At least one call must run, so that no function
// is passed over unread.
const ARGUMENT_SETS: readonly unknown[] = [STAND_IN, null, 0, 1, 2];

/** Every string in `value`: itself, its members and items, and what its functions return. */
function collect(value: unknown, where: string, found: Found[], depth = 0): void {
  if (depth > 6) return;
  if (typeof value === "string") {
    found.push({ where, text: value });
  } else if (typeof value === "function") {
    const fn = value as (...args: unknown[]) => unknown;
    let ran = 0;
    for (const arg of ARGUMENT_SETS) {
      let result: unknown;
      try {
        result = fn(...Array<unknown>(Math.max(fn.length, 1)).fill(arg));
      } catch {
        continue;
      }
      ran++;
      if (result !== STAND_IN) collect(result, `${where}()`, found, depth + 1);
    }
    if (ran === 0) found.push({ where: `${where}()`, text: "<could not be called>" });
  } else if (Array.isArray(value)) {
    value.forEach((item, i) => collect(item, `${where}[${i}]`, found, depth + 1));
  } else if (value !== null && typeof value === "object") {
    for (const [key, member] of Object.entries(value)) {
      collect(member, `${where}.${key}`, found, depth + 1);
    }
  }
}

function textsOf(modules: Record<string, Record<string, unknown>>): Found[] {
  const found: Found[] = [];
  for (const [path, exports] of Object.entries(modules)) {
    for (const [name, value] of Object.entries(exports)) collect(value, `${path} ${name}`, found);
  }
  return found;
}

const offending = (texts: readonly Found[], pattern: RegExp) =>
  texts.filter((t) => pattern.test(t.text)).map((t) => `${t.where}: ${t.text}`);

describe("the pages' texts", () => {
  const texts = textsOf(MODULES);

  it("are read from every text module, functions included", () => {
    const paths = Object.keys(MODULES);
    expect(paths).toEqual(
      expect.arrayContaining(["./settings/settings-text.ts", "./people/people-text.ts"]),
    );
    expect(texts.filter((t) => t.text === "<could not be called>")).toEqual([]);
  });

  it.each(FOREIGN_WORDS)("never name %s", (_word, pattern) => {
    expect(offending(texts, pattern)).toEqual([]);
  });

  // A text put together from parts ("Show " + a name) reads as one sentence only when no two
  // spaces meet where the parts join.
  it("never hold two spaces in a row", () => {
    expect(offending(texts, / {2}/)).toEqual([]);
  });

  // The walk and the patterns on a planted module: a word is found however deep it sits, and only
  // as a word of its own.
  const PLANTED = {
    "./planted-text.ts": {
      TOP: { nested: { deeper: ["Files go to the Recycle Bin."] } },
      keepText: (name: string) => ({ help: `Keeps ${name} in the notification area.` }),
      counted: (n: number) => (n === 1 ? "one file" : `${n} files on this PC`),
      plain: "A PCIe card, an EPC code, the window's windows, a finder's fee, a recycle binder.",
    },
  };
  const plantedTexts = textsOf(PLANTED);

  it.each([
    ["Recycle Bin", "./planted-text.ts TOP.nested.deeper[0]"],
    ["notification area", "./planted-text.ts keepText().help"],
    ["PC", "./planted-text.ts counted()"],
  ])("find a planted %s at %s", (word, where) => {
    const pattern = FOREIGN_WORDS.find(([w]) => w === word)![1];
    const found = offending(plantedTexts, pattern);
    expect(found.length).toBeGreaterThan(0);
    expect(found.every((f) => f.startsWith(`${where}: `))).toBe(true);
  });

  it.each(FOREIGN_WORDS)("take %s only as a word of its own", (_word, pattern) => {
    const plain = plantedTexts.filter((t) => t.where.endsWith(" plain"));
    expect(offending(plain, pattern)).toEqual([]);
  });
});
