import { cn } from "../components/ui/cn";
import { FaceAvatar } from "../components/FaceAvatar";
import * as text from "./search-text";
import type { ChoosableFace } from "./use-face-list";

export interface FaceChooserProps {
  faces: readonly ChoosableFace[];
  chosen: number | undefined;
  onChoose: (key: number) => void;
}

/** A chosen face can be replaced by another but not unchosen. */
export function FaceChooser({ faces, chosen, onChoose }: FaceChooserProps) {
  return (
    <div data-face-chooser className="flex flex-wrap items-center gap-3">
      <p className="text-sm text-muted-foreground">{text.WHO_ARE_YOU_LOOKING_FOR}</p>
      <div className="flex flex-wrap gap-2">
        {faces.map((face) => {
          const pressed = face.key === chosen;
          return (
            <button
              key={face.key}
              type="button"
              aria-pressed={pressed}
              aria-label={face.name ?? text.THIS_PERSON}
              title={face.name ?? undefined}
              onClick={() => {
                if (!pressed) onChoose(face.key);
              }}
              className={cn(
                "rounded-full ring-offset-2 ring-offset-background transition-shadow",
                pressed ? "ring-2 ring-primary" : "hover:ring-2 hover:ring-border",
              )}
            >
              <FaceAvatar crop={face.crop} name={face.name} className="size-10" />
            </button>
          );
        })}
      </div>
    </div>
  );
}
