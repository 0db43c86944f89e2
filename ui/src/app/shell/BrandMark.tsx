import { cn } from "../../components/ui/cn";

/** The logo mark; decorative unless given a label. */
export function BrandMark({ className, label }: { className?: string; label?: string }) {
  return (
    <img
      src="/brand/lumetra-mark.svg"
      alt={label ?? ""}
      aria-hidden={label ? undefined : true}
      draggable={false}
      className={cn("size-8 select-none", className)}
    />
  );
}

export function Brand() {
  return (
    <span className="flex items-center gap-2">
      <BrandMark className="size-7" />
      <span className="text-base font-semibold tracking-tight">Lumetra</span>
    </span>
  );
}
