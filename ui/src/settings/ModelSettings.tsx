// The search model section: which variant (downloaded, loaded or not), its download with
// progress, photo detail and whether the graphics card is used.

import { RadioGroup, ToggleGroup } from "radix-ui";
import { useEffect } from "react";
import type { ImageDetail, ModelStatus, ModelVariant } from "../core";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Spinner } from "../components/ui/spinner";
import { formatBytes } from "../lib/format";
import {
  useDownloadFailure,
  useDownloadProgress,
  useModel,
  useRefresh,
  useSettings,
} from "../state/app-state";
import {
  DownloadPanel,
  Placeholder,
  Section,
  SettingRow,
  Switch,
} from "../components/settings/controls";
import { IMAGE_DETAILS, MODEL_VARIANTS, labelOf, optionOf } from "../components/settings/options";
import * as text from "./settings-text";

export interface ModelView {
  /** The variant being downloaded, from the live progress or else the status. */
  downloading: ModelVariant | null;
  activeDownloading: boolean;
  otherDownloading: boolean;
  done: number;
  total: number;
  canResume: boolean;
  installed: boolean;
  loaded: boolean;
}

export function modelView(
  model: ModelStatus,
  progress: { variant: ModelVariant; downloadedBytes: number } | null,
  loadedVariant: ModelVariant | null,
): ModelView {
  const active = model.variants.find((v) => v.variant === model.active);
  const downloading = progress?.variant ?? model.downloading;
  const activeDownloading = downloading === model.active;
  const done =
    activeDownloading && progress ? progress.downloadedBytes : (active?.downloadedBytes ?? 0);
  const installed = active?.installed ?? false;
  return {
    downloading,
    activeDownloading,
    otherDownloading: downloading !== null && !activeDownloading,
    done,
    total: active?.sizeBytes ?? 0,
    canResume: !installed && done > 0,
    installed,
    loaded: loadedVariant === model.active,
  };
}

function VariantChoice({
  model,
  disabled,
  onChoose,
}: {
  model: ModelStatus;
  disabled: boolean;
  onChoose: (variant: ModelVariant) => void;
}) {
  return (
    <RadioGroup.Root
      aria-label={text.MODEL.title}
      value={model.active}
      disabled={disabled}
      onValueChange={(v) => onChoose(v as ModelVariant)}
      className="grid gap-2"
    >
      {MODEL_VARIANTS.map((option) => {
        const status = model.variants.find((v) => v.variant === option.value);
        const id = `model-${option.value}`;
        return (
          <label
            key={option.value}
            htmlFor={id}
            className="tile flex cursor-pointer items-start gap-3 p-3 has-[:disabled]:cursor-default has-[[data-state=checked]]:border-primary"
          >
            <RadioGroup.Item
              id={id}
              value={option.value}
              aria-label={option.label}
              className="mt-0.5 grid size-4 shrink-0 place-items-center rounded-full border border-input disabled:opacity-50 data-[state=checked]:border-primary"
            >
              <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
            </RadioGroup.Item>
            <div className="grid min-w-0 flex-1 gap-0.5">
              <div className="flex items-center gap-2">
                <span className="text-sm font-medium">{option.label}</span>
                {status?.installed && <Badge>{text.MODEL.downloaded}</Badge>}
              </div>
              <p className="text-sm text-muted-foreground">{option.description}</p>
            </div>
            <span className="text-sm whitespace-nowrap text-muted-foreground">
              {formatBytes(status?.sizeBytes ?? 0, 0)}
            </span>
          </label>
        );
      })}
    </RadioGroup.Root>
  );
}

function ModelActions({ model, view }: { model: ModelStatus; view: ModelView }) {
  const { downloadModel, cancelDownload, loadModel, unloadModel, removeModel, modelLoading } =
    useModel();
  const failure = useDownloadFailure();
  const label = labelOf(MODEL_VARIANTS, model.active);
  if (view.activeDownloading) {
    return (
      <DownloadPanel
        title={text.downloadingModel(label)}
        done={view.done}
        total={view.total}
        onCancel={() => void cancelDownload()}
      />
    );
  }
  if (view.installed) {
    return (
      <div className="flex flex-wrap items-center gap-3">
        {view.loaded ? (
          <Button variant="outline" onClick={() => void unloadModel()}>
            {text.MODEL.unload}
          </Button>
        ) : (
          <Button disabled={modelLoading} onClick={() => void loadModel()}>
            {modelLoading && <Spinner />}
            {text.MODEL.load}
          </Button>
        )}
        <ConfirmDialog
          title={text.removeTitle(label)}
          text={text.MODEL.removeText}
          action={text.REMOVE}
          onAction={() => void removeModel(model.active)}
          trigger={<Button variant="outline">{text.REMOVE}</Button>}
        />
        <p className="text-sm text-muted-foreground">
          {view.loaded ? text.MODEL.loaded : text.MODEL.loadsWhenNeeded}
        </p>
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button disabled={view.otherDownloading} onClick={() => void downloadModel(model.active)}>
        {view.canResume ? text.RESUME : text.DOWNLOAD}
      </Button>
      {model.availableBytes !== null && (
        <p className="text-sm text-muted-foreground">
          {text.freeOnDrive(formatBytes(model.availableBytes))}
        </p>
      )}
      {failure?.variant === model.active && (
        <p className="text-sm text-destructive">{failure.message}</p>
      )}
    </div>
  );
}

function PhotoDetail() {
  const { settings, setImageDetail } = useSettings();
  const detail = settings?.imageDetail ?? "standard";
  return (
    <div className="grid gap-2">
      <p className="text-sm font-medium">{text.MODEL.photoDetail}</p>
      <ToggleGroup.Root
        type="single"
        aria-label={text.MODEL.photoDetail}
        value={detail}
        onValueChange={(v) => v && void setImageDetail(v as ImageDetail)}
        className="flex w-fit rounded-lg border border-input p-0.5"
      >
        {IMAGE_DETAILS.map((o) => (
          <ToggleGroup.Item
            key={o.value}
            value={o.value}
            className="h-8 rounded-md px-4 text-sm font-medium data-[state=on]:bg-primary data-[state=on]:text-primary-foreground"
          >
            {o.label}
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
      <p className="text-sm text-muted-foreground">
        {optionOf(IMAGE_DETAILS, detail)?.description}
      </p>
    </div>
  );
}

function GraphicsCard() {
  const { settings, setUseGpu } = useSettings();
  const { runtime } = useModel();
  // Until the runtime has answered, the card counts as usable. Without one the switch shows off
  // and cannot be changed, while the stored setting stays for a computer that gains a card.
  const usable = runtime?.gpuAvailable !== false;
  const on = usable && (settings?.useGpu ?? true);
  return (
    <SettingRow
      label={text.MODEL.useGpu}
      help={usable ? text.gpuText(on, runtime?.devices ?? null) : text.GPU.unavailable}
      dimmed={!usable}
      control={(id) => (
        <Switch id={id} checked={on} disabled={!usable} onChange={(v) => void setUseGpu(v)} />
      )}
    />
  );
}

export function ModelSettings() {
  const { model, runtime, setVariant } = useModel();
  const progress = useDownloadProgress();
  const refresh = useRefresh();

  useEffect(() => {
    refresh().catch(() => {});
  }, [refresh]);

  if (!model) {
    return (
      <Section title={text.MODEL.title} description={text.MODEL.description}>
        <Placeholder />
      </Section>
    );
  }
  const view = modelView(model, progress, runtime?.loaded ?? null);
  return (
    <Section title={text.MODEL.title} description={text.MODEL.fullDescription}>
      <VariantChoice
        model={model}
        disabled={view.downloading !== null}
        onChoose={(v) => void setVariant(v)}
      />
      <ModelActions model={model} view={view} />
      <PhotoDetail />
      <GraphicsCard />
    </Section>
  );
}
