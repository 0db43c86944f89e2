import { BrandMark } from "./BrandMark";
import { dragRegion } from "./drag-region";

export function StartScreen() {
  return (
    <div
      {...dragRegion}
      role="status"
      aria-label="Starting Lumetra"
      className="grid h-screen place-items-center select-none"
    >
      <div className="flex flex-col items-center gap-6">
        <BrandMark className="size-16" />
        <div className="h-1 w-36 overflow-hidden rounded-full bg-muted">
          <div className="animate-sweep h-full w-2/5 rounded-full bg-highlight" />
        </div>
      </div>
    </div>
  );
}
