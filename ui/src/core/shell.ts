// Wrappers over the window shell's own plugins: file dialogs, the opener, window controls, drag
// and drop onto the page, the application version, and the address of a local file for display.

import { inShell, invoke, listen, mediaBase } from "./bridge";
import type { DragDropEvent, FolderPickerTitle, Unsubscribe, WindowSize } from "./types";

interface DialogFilter {
  name: string;
  extensions: string[];
}

interface DialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const PHOTO_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tif", "tiff"];
const BACKUP_FILTER: DialogFilter = { name: "Lumetra backup", extensions: ["lumetra"] };

async function dialog(operation: "open" | "save", options: DialogOptions): Promise<string | null> {
  const picked = await invoke<unknown>(`plugin:dialog|${operation}`, { options });
  return typeof picked === "string" ? picked : null;
}

export const pickFolder = (title: FolderPickerTitle): Promise<string | null> =>
  dialog("open", { title, directory: true, multiple: false });

export const pickPhoto = (): Promise<string | null> =>
  dialog("open", {
    title: "Search by photo",
    multiple: false,
    filters: [{ name: "Photos", extensions: PHOTO_EXTENSIONS }],
  });

/** "Lumetra backup YYYY-MM-DD.lumetra" for the local date of `now`. */
export function backupFileName(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  return `Lumetra backup ${date}.lumetra`;
}

export const pickBackupTarget = (now: Date = new Date()): Promise<string | null> =>
  dialog("save", {
    title: "Back up library",
    defaultPath: backupFileName(now),
    filters: [BACKUP_FILTER],
  });

export const pickBackupToRestore = (): Promise<string | null> =>
  dialog("open", { title: "Restore library", multiple: false, filters: [BACKUP_FILTER] });

/** Outside the shell the address opens in a new browser tab. */
export async function openUrl(url: string): Promise<void> {
  if (!inShell()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  await invoke("plugin:opener|open_url", { url });
}

export const revealItems = (paths: string[]): Promise<void> =>
  invoke("plugin:opener|reveal_item_in_dir", { paths });

export const minimizeWindow = (): Promise<void> => invoke("plugin:window|minimize");
export const toggleMaximizeWindow = (): Promise<void> => invoke("plugin:window|toggle_maximize");
export const closeWindow = (): Promise<void> => invoke("plugin:window|close");
export const isWindowMaximized = (): Promise<boolean> => invoke("plugin:window|is_maximized");
/** Moves the window with the pointer while the primary button is held. */
export const startWindowDrag = (): Promise<void> => invoke("plugin:window|start_dragging");

export const onWindowResized = (handler: (size: WindowSize) => void): Promise<Unsubscribe> =>
  listen<WindowSize>("shell://resized", handler);

interface DragDropPayload {
  type: DragDropEvent["type"];
  paths?: string[];
}

export const onDragDrop = (handler: (e: DragDropEvent) => void): Promise<Unsubscribe> =>
  listen<DragDropPayload>("shell://drag-drop", (p) =>
    handler({ type: p.type, paths: p.paths ?? [] }),
  );

export const appVersion = (): Promise<string> => invoke("plugin:app|version");

/** The address under which the shell serves the local file `path`; "data:" values unchanged. */
export function assetUrl(path: string): string {
  if (path.startsWith("data:")) return path;
  return "asset://localhost/" + encodeURIComponent(path);
}

/** The address a <video> plays the local file `path` from: the shell's media server, which the
 * player can load, or the asset address where there is none; "data:" values unchanged. */
export function mediaUrl(path: string): string {
  const base = mediaBase();
  if (path.startsWith("data:") || base === null) return assetUrl(path);
  return base + encodeURIComponent(path);
}

/** A newer version offered by the release feed; `rid` is the shell's handle of it. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  rawJson: unknown;
}

/** How far a download of an update is: its start, with the total when known, and each piece. */
export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** Whether this build has a release feed to check; a build without one never checks. */
export async function hasUpdateFeed(): Promise<boolean> {
  return (await invoke<boolean>("plugin:updater|has_feed")) === true;
}

/** The newer version the release feed offers, or null when there is none. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await invoke<UpdateOffer | null>("plugin:updater|check");
  return offer ?? null;
}

/**
 * Downloads, verifies and installs `offer`, reporting the download on `onEvent`; resolves once
 * installed. The progress reaches this window only, while the command runs.
 */
export async function downloadAndInstall(
  offer: UpdateOffer,
  onEvent: (event: UpdateDownloadEvent) => void,
): Promise<void> {
  const stop = await listen<UpdateDownloadEvent>("updater://download-progress", onEvent);
  try {
    await invoke("plugin:updater|download_and_install", { rid: offer.rid });
  } finally {
    stop();
  }
}
