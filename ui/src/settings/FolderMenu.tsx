// The settings menu of one library folder: the model and photo detail it is indexed with, each
// either one of its own or the global setting ("Default (…)"), whether People looks for faces
// there, and how closely it looks in the folder's videos. Turning faces off where some were found,
// or while some are being looked for, asks first whether those faces stay (use-folder-changes.ts).

import { DropdownMenu } from "radix-ui";
import { Check, ChevronRight, Settings2 } from "lucide-react";
import type { ReactNode } from "react";
import type { FolderCounts, LibraryFolder, ModelStatus, Settings } from "../core";
import { Button } from "../components/ui/button";
import { effectiveVideoFaces, videoFacesLabel } from "./folder-status";
import {
  DEFAULT,
  FOLDER_VIDEO_FACES,
  IMAGE_DETAILS,
  MODEL_VARIANTS,
  labelOf,
  type Option,
} from "../components/settings/options";
import * as text from "./settings-text";
import { StopFacesDialog } from "./StopFacesDialog";
import { menuPanel, menuRow } from "../components/ui/menu";
import { useFolderChanges } from "./use-folder-changes";

const ITEM = menuRow("relative pr-3 pl-8 data-[disabled]:opacity-50");

/** A row's label, with its tick while chosen and a hint on the right. */
function ItemText({ hint, children }: { hint?: string; children: ReactNode }) {
  return (
    <>
      <DropdownMenu.ItemIndicator className="absolute left-2.5">
        <Check aria-hidden="true" className="size-4" />
      </DropdownMenu.ItemIndicator>
      <span className="flex-1">{children}</span>
      {hint && <span className="text-xs text-muted-foreground">{hint}</span>}
    </>
  );
}

function Section({ label, children }: { label: string; children: ReactNode }) {
  return (
    <DropdownMenu.Group>
      <DropdownMenu.Label className="px-2 pt-2 pb-1 text-xs font-medium text-muted-foreground">
        {label}
      </DropdownMenu.Label>
      {children}
    </DropdownMenu.Group>
  );
}

const Separator = () => <DropdownMenu.Separator className="my-1 h-px bg-border" />;

/** A folder's own choice among `options`, or the global one, whose label `defaultLabel` is. */
function RadioGroup<T extends string>({
  value,
  defaultLabel,
  options,
  onChange,
  unavailable,
}: {
  value: T | typeof DEFAULT;
  defaultLabel: string;
  options: readonly Option<T>[];
  onChange: (value: T | typeof DEFAULT) => void;
  /** Why an option cannot be chosen, shown beside it; undefined where it can. */
  unavailable?: (value: T) => string | undefined;
}) {
  const choices = [{ value: DEFAULT, label: text.defaultChoice(defaultLabel) }, ...options];
  return (
    <DropdownMenu.RadioGroup value={value} onValueChange={(v) => onChange(v as T | typeof DEFAULT)}>
      {choices.map((o) => {
        const hint = o.value === DEFAULT ? undefined : unavailable?.(o.value as T);
        return (
          <DropdownMenu.RadioItem
            key={o.value}
            value={o.value}
            disabled={hint !== undefined}
            className={ITEM}
          >
            <ItemText hint={hint}>{o.label}</ItemText>
          </DropdownMenu.RadioItem>
        );
      })}
    </DropdownMenu.RadioGroup>
  );
}

export function FolderMenu({
  folder,
  settings,
  model,
  counts,
  findingFaces,
  videoReady,
}: {
  folder: LibraryFolder;
  settings: Settings;
  model: ModelStatus | null;
  /** What the folder holds, when the index status has it. */
  counts: FolderCounts | undefined;
  /** Whether a faces pass runs in the folder now: faces may be found that are not counted yet. */
  findingFaces: boolean;
  /** Whether video support is ready, so the folder's videos can be searched for faces. */
  videoReady: boolean;
}) {
  const changes = useFolderChanges(folder, settings, counts, findingFaces);
  const installed = (variant: string) =>
    model?.variants.some((v) => v.variant === variant && v.installed) ?? false;
  const people = settings.peopleEnabled;

  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button variant="outline" size="icon" aria-label={text.LIBRARY.folderSettings}>
            <Settings2 aria-hidden="true" />
          </Button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" sideOffset={4} className={menuPanel("z-50 min-w-60")}>
            <Section label={text.LIBRARY.model}>
              <RadioGroup
                value={folder.modelVariant ?? DEFAULT}
                defaultLabel={labelOf(MODEL_VARIANTS, settings.modelVariant)}
                options={MODEL_VARIANTS}
                onChange={changes.setModel}
                unavailable={(v) => (installed(v) ? undefined : text.LIBRARY.notDownloaded)}
              />
            </Section>
            <Separator />
            <Section label={text.LIBRARY.photoDetail}>
              <RadioGroup
                value={folder.imageDetail ?? DEFAULT}
                defaultLabel={labelOf(IMAGE_DETAILS, settings.imageDetail)}
                options={IMAGE_DETAILS}
                onChange={changes.setDetail}
              />
            </Section>
            <Separator />
            <Section label={text.LIBRARY.people}>
              <DropdownMenu.CheckboxItem
                checked={folder.people}
                disabled={!people}
                onCheckedChange={changes.setPeople}
                className={ITEM}
              >
                <ItemText hint={people ? undefined : text.LIBRARY.peopleIsOff}>
                  {text.LIBRARY.findPeople}
                </ItemText>
              </DropdownMenu.CheckboxItem>
              <DropdownMenu.Sub>
                <DropdownMenu.SubTrigger
                  disabled={!people || !folder.people || !videoReady}
                  className={ITEM}
                >
                  <span className="flex-1">{text.LIBRARY.facesInVideos}</span>
                  <span className="text-xs text-muted-foreground">
                    {videoReady
                      ? videoFacesLabel(effectiveVideoFaces(folder.peopleVideos, settings))
                      : text.LIBRARY.notDownloaded}
                  </span>
                  <ChevronRight aria-hidden="true" className="size-4" />
                </DropdownMenu.SubTrigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.SubContent sideOffset={4} className={menuPanel("z-50 min-w-44")}>
                    <RadioGroup
                      value={folder.peopleVideos}
                      defaultLabel={videoFacesLabel(effectiveVideoFaces(DEFAULT, settings))}
                      options={FOLDER_VIDEO_FACES}
                      onChange={changes.setVideoFaces}
                    />
                  </DropdownMenu.SubContent>
                </DropdownMenu.Portal>
              </DropdownMenu.Sub>
            </Section>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <StopFacesDialog
        pending={changes.pending}
        onAnswer={changes.answer}
        onClose={changes.close}
      />
    </>
  );
}
