// The option tables of the settings page: each value with its label (and description where the
// page shows one), in the order the page lists them.

import type {
  CpuLimit,
  ImageDetail,
  ModelVariant,
  PeopleVideoDetail,
  VideoFacesChoice,
} from "../../core";

export interface Option<T extends string> {
  value: T;
  label: string;
  description?: string;
}

export interface DescribedOption<T extends string> extends Option<T> {
  description: string;
}

export const MODEL_VARIANTS: readonly DescribedOption<ModelVariant>[] = [
  {
    value: "compact",
    label: "Compact",
    description: "Smallest download, great for most libraries.",
  },
  { value: "balanced", label: "Balanced", description: "Best accuracy for a moderate download." },
  {
    value: "precise",
    label: "Full",
    description: "Largest download, with the same results as Balanced.",
  },
];

export const IMAGE_DETAILS: readonly DescribedOption<ImageDetail>[] = [
  {
    value: "standard",
    label: "Standard",
    description: "Indexes photos quickly with great results for most searches.",
  },
  {
    value: "high",
    label: "High",
    description: "Finds smaller details in photos, with slower indexing.",
  },
];

export const CPU_LIMITS: readonly Option<CpuLimit>[] = [
  { value: "light", label: "Light" },
  { value: "balanced", label: "Balanced" },
  { value: "full", label: "Full speed" },
];

export const FOLDER_VIDEO_FACES: readonly Option<Exclude<VideoFacesChoice, "default">>[] = [
  { value: "off", label: "Off" },
  { value: "faster", label: "Faster" },
  { value: "balanced", label: "Balanced" },
  { value: "detailed", label: "Detailed" },
];

export const VIDEO_DETAILS: readonly DescribedOption<PeopleVideoDetail>[] = [
  {
    value: "faster",
    label: "Faster",
    description: "Checks fewer moments, so brief appearances can be missed.",
  },
  { value: "balanced", label: "Balanced", description: "Finds most appearances at a good speed." },
  {
    value: "detailed",
    label: "Detailed",
    description: "Also catches brief appearances, and takes about twice as long.",
  },
];

/** The value of a folder menu that follows the global setting. */
export const DEFAULT = "default";
export const PRODUCT_NAME = "Lumetra";

/** The label of `value` in `table`, or the value itself when the table does not hold it. */
export function labelOf<T extends string>(table: readonly Option<T>[], value: string): string {
  return table.find((o) => o.value === value)?.label ?? value;
}

export function optionOf<T extends string, O extends Option<T>>(
  table: readonly O[],
  value: string,
): O | undefined {
  return table.find((o) => o.value === value);
}
