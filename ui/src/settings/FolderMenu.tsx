// The settings menu of one library folder: the model and photo detail it is indexed with, each
// either one of its own or the global setting ("Default (…)").

import { DropdownMenu } from "radix-ui";
import { Check, Settings2 } from "lucide-react";
import type { ReactNode } from "react";
import type { ImageDetail, LibraryFolder, ModelStatus, ModelVariant, Settings } from "../core";
import { Button } from "../components/ui/button";
import { useSettings } from "../state/app-state";
import { fromDefault } from "./folder-status";
import { DEFAULT, IMAGE_DETAILS, MODEL_VARIANTS, labelOf } from "./options";
import * as text from "./settings-text";

const ITEM =
  "relative flex cursor-default items-center gap-2 rounded-md py-1.5 pr-3 pl-8 text-sm outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground";

function RadioItem({
  value,
  disabled,
  hint,
  children,
}: {
  value: string;
  disabled?: boolean;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <DropdownMenu.RadioItem value={value} disabled={disabled} className={ITEM}>
      <DropdownMenu.ItemIndicator className="absolute left-2.5">
        <Check aria-hidden="true" className="size-4" />
      </DropdownMenu.ItemIndicator>
      <span className="flex-1">{children}</span>
      {hint && <span className="text-xs text-muted-foreground">{hint}</span>}
    </DropdownMenu.RadioItem>
  );
}

function GroupLabel({ children }: { children: ReactNode }) {
  return (
    <DropdownMenu.Label className="px-2 pt-2 pb-1 text-xs font-medium text-muted-foreground">
      {children}
    </DropdownMenu.Label>
  );
}

export function FolderMenu({
  folder,
  settings,
  model,
}: {
  folder: LibraryFolder;
  settings: Settings;
  model: ModelStatus | null;
}) {
  const { setFolderModel } = useSettings();
  const installed = (variant: string) =>
    model?.variants.some((v) => v.variant === variant && v.installed) ?? false;

  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="outline" size="icon" aria-label={text.LIBRARY.folderSettings}>
          <Settings2 aria-hidden="true" />
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={4}
          className="z-50 min-w-60 rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          <DropdownMenu.Group>
            <GroupLabel>{text.LIBRARY.model}</GroupLabel>
            <DropdownMenu.RadioGroup
              value={folder.modelVariant ?? DEFAULT}
              onValueChange={(v) =>
                void setFolderModel(
                  folder.id,
                  fromDefault(v as ModelVariant | typeof DEFAULT),
                  folder.imageDetail,
                )
              }
            >
              <RadioItem value={DEFAULT}>
                {text.defaultChoice(labelOf(MODEL_VARIANTS, settings.modelVariant))}
              </RadioItem>
              {MODEL_VARIANTS.map((o) => (
                <RadioItem
                  key={o.value}
                  value={o.value}
                  disabled={!installed(o.value)}
                  hint={installed(o.value) ? undefined : text.LIBRARY.notDownloaded}
                >
                  {o.label}
                </RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </DropdownMenu.Group>
          <DropdownMenu.Separator className="my-1 h-px bg-border" />
          <DropdownMenu.Group>
            <GroupLabel>{text.LIBRARY.photoDetail}</GroupLabel>
            <DropdownMenu.RadioGroup
              value={folder.imageDetail ?? DEFAULT}
              onValueChange={(v) =>
                void setFolderModel(
                  folder.id,
                  folder.modelVariant,
                  fromDefault(v as ImageDetail | typeof DEFAULT),
                )
              }
            >
              <RadioItem value={DEFAULT}>
                {text.defaultChoice(labelOf(IMAGE_DETAILS, settings.imageDetail))}
              </RadioItem>
              {IMAGE_DETAILS.map((o) => (
                <RadioItem key={o.value} value={o.value}>
                  {o.label}
                </RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </DropdownMenu.Group>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
