import type { SetupStep } from "../lib/library-status";
export function IndexingStatusStrip() {
  return null;
}
export function SetupStepCard({ step }: { step: SetupStep }) {
  return step === "ready" ? null : <div className="tile p-4">{step}</div>;
}
