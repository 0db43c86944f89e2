// The settings menu of one library folder: the model and photo detail it is indexed with, each
// either one of its own or the global setting ("Default (…)"), whether People looks for faces
// there, and how closely it looks in the folder's videos. Turning faces off where some were found,
// or while some are being looked for, asks first whether those faces stay.

import { DropdownMenu } from "radix-ui";
import { Check, ChevronRight, Settings2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import type {
  FolderCounts,
  ImageDetail,
  LibraryFolder,
  ModelStatus,
  ModelVariant,
  Settings,
  VideoFacesChoice,
} from "../core";
import { Button } from "../components/ui/button";
import { fileName } from "../lib/paths";
import { useSettings } from "../state/app-state";
import { effectiveVideoFaces, fromDefault, videoFacesLabel } from "./folder-status";
import {
  DEFAULT,
  FOLDER_VIDEO_FACES,
  IMAGE_DETAILS,
  MODEL_VARIANTS,
  labelOf,
} from "../components/settings/options";
import * as text from "./settings-text";
import { StopFacesDialog, type PendingStop } from "./StopFacesDialog";
import { menuPanel, menuRow } from "../components/ui/menu";

const ITEM = menuRow("relative pr-3 pl-8 data-[disabled]:opacity-50");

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

/** The change a stop dialog holds until the user answers it. */
type PendingChange =
  (PendingStop & { what: "people" }) | (PendingStop & { what: "videos"; choice: VideoFacesChoice });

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
  const { setFolderModel, setFolderPeople, setFolderVideoFaces } = useSettings();
  const [pending, setPending] = useState<PendingChange | null>(null);
  const installed = (variant: string) =>
    model?.variants.some((v) => v.variant === variant && v.installed) ?? false;
  const folderName = fileName(folder.path);
  const faces = (counts?.faces ?? 0) + (counts?.videoFaces ?? 0);
  const videoFaces = counts?.videoFaces ?? 0;
  const facesFound = (count: number) => count > 0 || findingFaces;
  const currentVideoFaces = effectiveVideoFaces(folder.peopleVideos, settings);

  const changePeople = (people: boolean) => {
    if (!people && facesFound(faces)) setPending({ what: "people", folderName });
    else void setFolderPeople(folder.id, people, false);
  };
  const changeVideoFaces = (choice: VideoFacesChoice) => {
    const stops = currentVideoFaces !== null && effectiveVideoFaces(choice, settings) === null;
    if (stops && facesFound(videoFaces)) setPending({ what: "videos", folderName, choice });
    else void setFolderVideoFaces(folder.id, choice, false);
  };
  const answer = (remove: boolean) => {
    if (pending?.what === "people") void setFolderPeople(folder.id, false, remove);
    else if (pending?.what === "videos")
      void setFolderVideoFaces(folder.id, pending.choice, remove);
  };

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
            <DropdownMenu.Separator className="my-1 h-px bg-border" />
            <DropdownMenu.Group>
              <GroupLabel>{text.LIBRARY.people}</GroupLabel>
              <DropdownMenu.CheckboxItem
                checked={folder.people}
                disabled={!settings.peopleEnabled}
                onCheckedChange={changePeople}
                className={ITEM}
              >
                <DropdownMenu.ItemIndicator className="absolute left-2.5">
                  <Check aria-hidden="true" className="size-4" />
                </DropdownMenu.ItemIndicator>
                <span className="flex-1">{text.LIBRARY.findPeople}</span>
                {!settings.peopleEnabled && (
                  <span className="text-xs text-muted-foreground">{text.LIBRARY.peopleIsOff}</span>
                )}
              </DropdownMenu.CheckboxItem>
              <DropdownMenu.Sub>
                <DropdownMenu.SubTrigger
                  disabled={!settings.peopleEnabled || !folder.people || !videoReady}
                  className={ITEM}
                >
                  <span className="flex-1">{text.LIBRARY.facesInVideos}</span>
                  <span className="text-xs text-muted-foreground">
                    {videoReady ? videoFacesLabel(currentVideoFaces) : text.LIBRARY.notDownloaded}
                  </span>
                  <ChevronRight aria-hidden="true" className="size-4" />
                </DropdownMenu.SubTrigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.SubContent sideOffset={4} className={menuPanel("z-50 min-w-44")}>
                    <DropdownMenu.RadioGroup
                      value={folder.peopleVideos}
                      onValueChange={(v) => changeVideoFaces(v as VideoFacesChoice)}
                    >
                      <RadioItem value={DEFAULT}>
                        {text.defaultChoice(
                          videoFacesLabel(effectiveVideoFaces(DEFAULT, settings)),
                        )}
                      </RadioItem>
                      {FOLDER_VIDEO_FACES.map((o) => (
                        <RadioItem key={o.value} value={o.value}>
                          {o.label}
                        </RadioItem>
                      ))}
                    </DropdownMenu.RadioGroup>
                  </DropdownMenu.SubContent>
                </DropdownMenu.Portal>
              </DropdownMenu.Sub>
            </DropdownMenu.Group>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <StopFacesDialog pending={pending} onAnswer={answer} onClose={() => setPending(null)} />
    </>
  );
}
