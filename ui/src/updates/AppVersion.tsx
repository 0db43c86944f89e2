// The version widget of the About page: the running version, and checking for and installing an
// update by hand; a build without a release feed says it doesn't check, and offers no button.

import { Download, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import * as core from "../core";
import type { UpdateOffer } from "../core";
import { Button } from "../components/ui/button";
import { Spinner } from "../components/ui/spinner";
import { installUpdate } from "./install";
import { UPDATE, updateTo } from "./update-text";

export type CheckState = "idle" | "checking" | "current" | "available" | "failed";

const STATUS: Record<CheckState, string | null> = {
  idle: null,
  checking: UPDATE.checking,
  current: UPDATE.current,
  available: null,
  failed: UPDATE.checkFailed,
};

export function AppVersion() {
  const [version, setVersion] = useState<string | null>(null);
  const [state, setState] = useState<CheckState>("idle");
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  // Until the shell answers, and when it cannot, the button stays: a check then says what failed.
  const [feed, setFeed] = useState(true);

  useEffect(() => {
    if (!core.inShell()) return;
    let live = true;
    core.appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    core.hasUpdateFeed().then(
      (f) => live && setFeed(f),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setState("checking");
    try {
      const found = await core.checkForUpdate();
      setOffer(found);
      setState(found ? "available" : "current");
    } catch {
      setState("failed");
    }
  };

  const status = STATUS[state];
  return (
    <div className="grid gap-3">
      <p className="text-sm">
        <span className="font-medium">Lumetra</span>{" "}
        <span className="tabular-nums">{version ?? UPDATE.noVersion}</span>
      </p>
      <div>
        {!feed ? (
          <p className="text-sm text-muted-foreground">{UPDATE.noFeed}</p>
        ) : state === "available" && offer ? (
          <Button size="sm" onClick={() => void installUpdate(offer)}>
            <Download aria-hidden="true" />
            {updateTo(offer.version)}
          </Button>
        ) : (
          <Button
            variant="outline"
            size="sm"
            disabled={state === "checking"}
            onClick={() => void check()}
          >
            {state === "checking" ? <Spinner /> : <RefreshCw aria-hidden="true" />}
            {UPDATE.check}
          </Button>
        )}
      </div>
      {status && <p className="text-sm text-muted-foreground">{status}</p>}
    </div>
  );
}
