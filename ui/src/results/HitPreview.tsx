// The previewed hit of a page, shown in a dialog with its name and meta line.

import { Dialog } from "radix-ui";
import type { SearchHit } from "../core";
import { Button } from "../components/ui/button";
import { metaLine } from "../lib/hits";

export function HitPreview({ hit, onClose }: { hit: SearchHit | null; onClose: () => void }) {
  return (
    <Dialog.Root open={hit !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content className="glass-strong fixed top-1/2 left-1/2 z-50 w-[min(32rem,90vw)] -translate-x-1/2 -translate-y-1/2 rounded-2xl p-6 shadow-xl">
          <Dialog.Title className="truncate text-lg font-semibold">{hit?.name}</Dialog.Title>
          <Dialog.Description className="text-sm text-muted-foreground">
            {hit ? metaLine(hit) : ""}
          </Dialog.Description>
          <div className="mt-6 flex justify-end">
            <Dialog.Close asChild>
              <Button variant="outline">Close</Button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
