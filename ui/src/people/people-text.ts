// The people pages' fixed texts, People in the settings page among them, and the pure rules
// they share: names, counts, the person's address, merge orders, name suggestions, the drawn
// face's rectangle and where a face box sits.
// Counts shown in the toolbar, a person's counts and the review count use the locale's digit
// grouping; other numbers are plain integers.

import type { FacesStatus, PersonSummary } from "../core";

export const TITLE = "People";
export const DESCRIPTION = "Group photos by the people in them.";
export const ADD_NAME = "Add name";
export const UNNAMED = "Unnamed";
export const UNNAMED_PERSON = "Unnamed person";
export const SHOW_HIDDEN = "Show hidden";
export const REVIEW = "Review";
export const REVIEW_TEXT = "Confirm faces so their photos are grouped correctly.";
export const REVIEW_ALL = "Review all";
export const NOT_THIS_PERSON = "Not this person";
export const YES_SAME = "Yes, same person";
export const SAME_PERSON_QUESTION = "Is this the same person?";
export const NO_PEOPLE = "No people yet";
export const NO_PEOPLE_TEXT = "People appear here as faces are found in your photos.";
export const LOADING = "Loading people";
export const CLEAR_SELECTION = "Clear selection";
export const MERGE = "Merge";
export const MERGE_TEXT = "Their photos will be shown as one person.";

export const GATE = {
  offTitle: "People is off",
  turnOn: "Turn on People",
  readyTitle: "Get People ready",
  download: "Download",
  cancel: "Cancel",
} as const;

export const PERSON = {
  back: "People",
  notFound: "Person not found",
  notFoundText: "This person is no longer in your library.",
  showPeople: "Show people",
  more: "More",
  chooseCover: "Choose cover",
  mergeMenu: "Merge…",
  hide: "Hide",
  show: "Show",
  hidden: " · Hidden",
  name: "Name",
  useAsCover: "Use as cover",
  searchLabel: "Search this person's photos",
  clearSearch: "Clear search",
  videos: "Videos",
  photos: "Photos",
  noMatches: "No matches",
  tryAnother: "Try another word or file type.",
  searching: "Searching",
} as const;

export const FACES = {
  show: "Show faces",
  hide: "Hide faces",
  add: "Add face",
  face: "Face",
  showPerson: "Show person",
  assignTo: "Assign to…",
  newPerson: "New person",
  removeFace: "Remove face",
  hint: "Drag around a face to add it.",
  cancel: "Cancel",
  saving: "Saving face",
} as const;

/** The People section of the settings page. */
export const PEOPLE_SETTINGS = {
  title: "People",
  description: "Find photos of the people in your library. Faces stay on this computer.",
  turnOn: "Turn on People",
  turnOnHelp: "Lumetra looks for faces in your photos and groups them by person.",
  videos: "Include videos",
  videosHelp: "Finds people in videos too, which takes much longer than photos.",
  videosNeedSupport: "Download video support in Videos above to find people in videos.",
  videoDetail: "Video detail",
  downloading: "Downloading face models",
  models: "Face models",
  modelsOff: "Turn on People to find faces in your photos.",
  modelsMissing: "Download them once to find faces in your library.",
  modelsNotDownloaded: "Not downloaded",
  readyToast: "People is ready.",
  readyToastText: "Faces are found as your library updates.",
  data: "Face data",
  removeModels: "Remove models",
  removeModelsTitle: "Remove face models?",
  removeModelsText:
    "Faces already found stay. New photos aren't scanned until you download them again.",
  removeData: "Remove face data",
  removeDataTitle: "Remove face data?",
  removeDataText:
    "Every face found in your photos is deleted from this computer. Your photos aren't changed.",
} as const;

const plural = (n: number, one: string, many: string, grouped = true) =>
  `${grouped ? n.toLocaleString() : String(n)} ${n === 1 ? one : many}`;

/** The longest name the core stores, counted as it counts: in code points, once trimmed. */
export const NAME_LIMIT = 200;
export const NAME_TOO_LONG = `A name can be at most ${NAME_LIMIT} characters.`;

// The characters with the Unicode White_Space property, which the core trims from a name; not
// JavaScript's trim(), which also takes U+FEFF and leaves U+0085.
const WHITE_SPACE =
  "[\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const EDGE_SPACE = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, "g");

/** Whether the core would refuse `name` as too long. */
export const nameTooLong = (name: string) => [...name.replace(EDGE_SPACE, "")].length > NAME_LIMIT;

/** `text` cut to its first NAME_LIMIT code points, so no character is split in two. */
export function withinNameLimit(text: string): string {
  const points = [...text];
  return points.length > NAME_LIMIT ? points.slice(0, NAME_LIMIT).join("") : text;
}

export const displayName = (person: Pick<PersonSummary, "name">) => person.name ?? ADD_NAME;

export function countsText(person: Pick<PersonSummary, "photoCount" | "videoCount">): string {
  const photos = plural(person.photoCount, "photo", "photos");
  return person.videoCount > 0
    ? `${photos} · ${plural(person.videoCount, "video", "videos")}`
    : photos;
}

export const peopleCount = (n: number) => plural(n, "person", "people");
export const selectedText = (n: number) => `${n} selected`;
export const mergeTitle = (n: number) => `Merge ${n} people?`;
/** The face models' row before they are all in place: how many files are, then the size. */
export const modelsMissingSize = (ready: number, total: number, size: string) =>
  ready > 0 ? `${ready} of ${plural(total, "file", "files")} · ${size}` : size;
export const readyText = (size: string) =>
  `A one-time ${size} download, then People works offline.`;
export const reviewCount = (n: number) => `${plural(n, "face", "faces")} to review`;
export const momentsText = (n: number) => plural(n, "moment", "moments", false);
export const selectLabel = (name: string | null) => `Select ${name ?? "unnamed person"}`;
export const yesLabel = (name: string | null) => (name === null ? YES_SAME : `Yes, it's ${name}`);
export const faceLabel = (name: string | null) => (name === null ? FACES.face : `${name}'s face`);
export const showPersonLabel = (name: string | null) =>
  name === null ? FACES.showPerson : `Show ${name}`;
export const searchPlaceholder = (name: string | null) =>
  `Search photos of ${name ?? "this person"}`;
export const coverText = (name: string | null) =>
  `Pick the face shown for ${name ?? "this person"}.`;
export const mergeDialogText = (name: string | null) =>
  `Choose who ${name ?? "this person"} is the same as.`;
export const mergeWithTitle = (name: string | null) => `Merge with ${name ?? "This name"}?`;
export const mergeWithText = (name: string | null) =>
  `${name ?? "This name"} is already in People. Merging shows their photos as one person.`;
export const playLabel = (name: string) => `Play ${name}`;
export const playFromLabel = (time: string) => `Play from ${time}`;
export const moreMoments = (k: number) => `+${k}`;
export const showMoreLabel = (k: number) => `Show ${k} more`;

export const personUrl = (id: number) => `/people/view?id=${id}`;

/** The person id of an address's `id` parameter: a whole number above 0, else null. */
export function idFromUrl(value: string | null): number | null {
  if (value === null || value.trim() === "") return null;
  const n = Number(value);
  return Number.isInteger(n) && n > 0 ? n : null;
}

export const reviewQuestion = (name: string | null) =>
  name === null ? SAME_PERSON_QUESTION : `Is this ${name}?`;

export function visiblePeople<P extends Pick<PersonSummary, "hidden">>(
  people: readonly P[],
  showHidden: boolean,
): P[] {
  return showHidden ? [...people] : people.filter((p) => !p.hidden);
}

export function toggleSelection(selection: readonly number[], id: number): number[] {
  return selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
}

type Named = Pick<PersonSummary, "id" | "name">;

/** The selected people in list order, named ones first, so a named person remains. */
export function selectionMergeOrder(people: readonly Named[], selection: readonly number[]) {
  const chosen = people.filter((p) => selection.includes(p.id));
  return [...chosen.filter((p) => p.name !== null), ...chosen.filter((p) => p.name === null)].map(
    (p) => p.id,
  );
}

/** Who remains comes first: the other person only when this one is unnamed and they are not. */
export function pairMergeOrder(self: Named, other: Named): [number, number] {
  return self.name === null && other.name !== null ? [other.id, self.id] : [self.id, other.id];
}

/** Names of the other people holding the typed text, those that start with it first. */
export function nameSuggestions(people: readonly Named[], typed: string, ownId: number): string[] {
  const needle = typed.trim().toLowerCase();
  if (needle === "") return [];
  const matches = people.filter(
    (p): p is Named & { name: string } =>
      p.id !== ownId && p.name !== null && p.name.toLowerCase().includes(needle),
  );
  const starts = (p: { name: string }) => p.name.toLowerCase().startsWith(needle);
  return [...matches.filter(starts), ...matches.filter((p) => !starts(p))].map((p) => p.name);
}

export interface Drag {
  startX: number;
  startY: number;
  x: number;
  y: number;
}

export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface FaceRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The smallest face the user may draw, in screen pixels on each side. */
export const MIN_DRAWN_FACE_PX = 16;

const clamp = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v));

/**
 * The drawn rectangle as fractions of the picture's on-screen box, each edge clamped into the
 * box; null when the box is empty or the rectangle is smaller than the minimum on either side.
 */
export function dragRectangle(drag: Drag, box: ScreenBox): FaceRect | null {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  const left = clamp(Math.min(drag.startX, drag.x) - box.left, 0, box.width);
  const right = clamp(Math.max(drag.startX, drag.x) - box.left, 0, box.width);
  const top = clamp(Math.min(drag.startY, drag.y) - box.top, 0, box.height);
  const bottom = clamp(Math.max(drag.startY, drag.y) - box.top, 0, box.height);
  if (right - left < MIN_DRAWN_FACE_PX || bottom - top < MIN_DRAWN_FACE_PX) return null;
  return {
    x: left / box.width,
    y: top / box.height,
    w: (right - left) / box.width,
    h: (bottom - top) / box.height,
  };
}

const pct = (v: number | null) => `${(v ?? 0) * 100}%`;

/** Where a face box sits over the picture, as percentages, so it follows zoom and pan. */
export function boxPlacement(face: {
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
}) {
  return { left: pct(face.x), top: pct(face.y), width: pct(face.w), height: pct(face.h) };
}

export const hasBox = (face: {
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
}) => face.x !== null && face.y !== null && face.w !== null && face.h !== null;

/** "12 faces in 5 photos and 2 videos", the video part only once videos were scanned. */
export function facesSummary(
  status: Pick<FacesStatus, "facesFound" | "photosScanned" | "videosScanned">,
): string {
  const base = `${plural(status.facesFound, "face", "faces")} in ${plural(status.photosScanned, "photo", "photos")}`;
  return status.videosScanned > 0
    ? `${base} and ${plural(status.videosScanned, "video", "videos")}`
    : base;
}
