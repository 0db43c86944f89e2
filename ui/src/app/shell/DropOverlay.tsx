import { ImageUp } from "lucide-react";
import { DROP_TEXT } from "../../lib/photo-input";

export function DropOverlay() {
  return (
    <div
      aria-live="polite"
      className="pointer-events-none fixed inset-3 z-50 grid place-items-center rounded-2xl border-2 border-dashed border-highlight bg-background/75 backdrop-blur-md"
    >
      <div className="flex flex-col items-center gap-3 text-lg font-medium">
        <ImageUp aria-hidden="true" className="size-10 text-highlight" />
        {DROP_TEXT}
      </div>
    </div>
  );
}
