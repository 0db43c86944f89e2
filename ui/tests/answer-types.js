// The answer type each command wrapper of core/commands.ts declares, read with the TypeScript
// checker, and the ways a value differs from such a type. The pages' wire test holds the core's
// recorded answers to them; the fake bridge's answers, in the browser tests and in the component
// and page tests alike, are held to them too, so that neither the core nor a test answers what
// the pages do not declare. The types are read once per process (a Vitest worker keeps its
// modules from file to file): reading them takes about a second.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/**
 * Every exported wrapper of commands.ts by the command it sends: the first text argument of a
 * call in its body (invoke, invokeBytes or a setter maker).
 * @returns {import("./answer-types").Wrappers}
 */
export function readWrappers() {
  // Not new URL(path, import.meta.url): in a page environment Vitest serves that as an asset
  // address of its server rather than a file.
  const file = join(dirname(fileURLToPath(import.meta.url)), "../src/core/commands.ts");
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    types: [],
  });
  const checker = program.getTypeChecker();
  /** @type {Map<string, import("./answer-types").Wrapper>} */
  const wrappers = new Map();
  /** @type {(node: ts.Node) => string | undefined} */
  const commandOf = (node) => {
    if (ts.isCallExpression(node) && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) {
      return node.arguments[0].text;
    }
    return ts.forEachChild(node, commandOf);
  };
  for (const statement of /** @type {ts.SourceFile} */ (program.getSourceFile(file)).statements) {
    if (!ts.isVariableStatement(statement)) continue;
    for (const declaration of statement.declarationList.declarations) {
      const name = declaration.initializer && commandOf(declaration.initializer);
      if (!name) continue;
      const [signature] = checker.getTypeAtLocation(declaration.name).getCallSignatures();
      wrappers.set(name, {
        name,
        answer: /** @type {ts.Type} */ (checker.getAwaitedType(signature.getReturnType())),
        notBuilt: ts.getJSDocTags(statement).some((tag) => tag.tagName.text === "notBuilt"),
      });
    }
  }
  return { checker, wrappers };
}

/**
 * The ways `value` differs from `type`, each as "path: what". Every object's keys must be
 * exactly its type's (optional ones may be absent); null stands for an answer the pages ignore.
 * @param {ts.TypeChecker} checker
 * @param {unknown} value
 * @param {ts.Type} type
 * @param {string} path
 * @returns {string[]}
 */
export function mismatches(checker, value, type, path) {
  const parts = type.isUnion() ? type.types : [type];
  if (value === null) {
    return parts.some((t) => t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Void))
      ? []
      : [`${path}: null`];
  }
  const candidates = parts.filter((t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)));
  const literals = candidates.filter((t) => t.isStringLiteral() || t.isNumberLiteral());
  if (literals.length > 0 && literals.length === candidates.length) {
    const allowed = literals.map((t) => /** @type {ts.LiteralType} */ (t).value);
    return allowed.includes(/** @type {string} */ (value))
      ? []
      : [`${path}: ${JSON.stringify(value)}`];
  }
  if (candidates.length !== 1) {
    return candidates.some((t) => mismatches(checker, value, t, path).length === 0)
      ? []
      : [`${path}: matches none of ${checker.typeToString(type)}`];
  }
  const [expected] = candidates;
  const flags = expected.flags;
  if (flags & ts.TypeFlags.StringLike) return typeof value === "string" ? [] : [`${path}: text`];
  if (flags & ts.TypeFlags.NumberLike) return typeof value === "number" ? [] : [`${path}: number`];
  if (flags & ts.TypeFlags.BooleanLike) {
    return typeof value === "boolean" ? [] : [`${path}: boolean`];
  }
  if (checker.isArrayType(expected)) {
    if (!Array.isArray(value)) return [`${path}: not a list`];
    const [element] = checker.getTypeArguments(/** @type {ts.TypeReference} */ (expected));
    return value.flatMap((item, i) => mismatches(checker, item, element, `${path}[${i}]`));
  }
  if (typeof value !== "object" || Array.isArray(value)) return [`${path}: not an object`];
  const record = /** @type {Record<string, unknown>} */ (value);
  const byId = expected.getStringIndexType();
  if (byId) {
    return Object.entries(record).flatMap(([key, v]) =>
      mismatches(checker, v, byId, `${path}.${key}`),
    );
  }
  const properties = checker.getPropertiesOfType(expected);
  const known = new Set(properties.map((p) => p.name));
  const problems = Object.keys(record)
    .filter((key) => !known.has(key))
    .map((key) => `${path}.${key}: not in the type`);
  for (const property of properties) {
    const optional = (property.flags & ts.SymbolFlags.Optional) !== 0;
    if (!(property.name in record)) {
      if (!optional) problems.push(`${path}.${property.name}: missing`);
      continue;
    }
    const propertyType = checker.getTypeOfSymbol(property);
    problems.push(
      ...mismatches(checker, record[property.name], propertyType, `${path}.${property.name}`),
    );
  }
  return problems;
}

/** @type {import("./answer-types").Wrappers | undefined} */
let shared;

/**
 * The ways the fake bridge's answer to `name` (fake-bridge.js: a value, `{ error }`, or
 * `{ delayMs | until, value }` / `{ delayMs | until, error }`) differs from the answer its wrapper declares; a
 * name no wrapper sends is one. The shell's own "plugin:" commands, which core/shell.ts reads
 * loosely, are not checked.
 * @param {string} name
 * @param {unknown} answer
 * @returns {string[]}
 */
export function fakeAnswerMismatches(name, answer) {
  if (name.startsWith("plugin:")) return [];
  shared ??= readWrappers();
  const wrapper = shared.wrappers.get(name);
  if (!wrapper) return [`${name}: no wrapper sends it`];
  const settles =
    answer !== null &&
    typeof answer === "object" &&
    ("error" in answer || "delayMs" in answer || "until" in answer);
  if (settles && "error" in answer) return [];
  const value = settles ? /** @type {{ value?: unknown }} */ (answer).value : answer;
  return mismatches(shared.checker, value ?? null, wrapper.answer, name);
}

/**
 * Throws, naming every mismatch, unless each answer of `answers` (command name → answer) is one
 * its wrapper declares.
 * @param {Record<string, unknown>} answers
 */
export function expectDeclaredAnswers(answers) {
  const problems = Object.entries(answers).flatMap(([name, a]) => fakeAnswerMismatches(name, a));
  if (problems.length > 0) {
    throw new Error(`the fake answers what the pages do not declare: ${problems.join("; ")}`);
  }
}
