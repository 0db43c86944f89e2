// The library health page: every file of the library folders that is not in search, with why,
// what kind of file it is, when it was last tried and what the user can do. The list follows the
// search field (debounced) and reloads when indexing starts or stops, so that a retry's run
// shows its outcome once it is over.

import { FileExclamationPoint, FolderX, RotateCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import * as core from "../core";
import type { IndexIssue, IndexIssues } from "../core";
import { Badge } from "../components/ui/badge";
import { FeaturePage, MessageCard } from "../components/FeaturePage";
import { SearchField } from "../components/SearchField";
import { Button } from "../components/ui/button";
import { Spinner } from "../components/ui/spinner";
import { formatDateTime } from "../lib/format";
import { guarded } from "../state/guarded";
import { someFolderActive } from "../lib/library-status";
import { fileLocation } from "../lib/paths";
import { useDebounced } from "../lib/use-debounced";
import { useIndexProgress, useRefresh } from "../state/app-state";
import { showError, showSuccess } from "../state/toaster";
import * as text from "./health-text";
import { REASONS, canRetry, issueFormat } from "../lib/issue-reasons";

export const ISSUE_LIMIT = 500;
const DEBOUNCE_MS = 200;

function useIssues(query: string, indexing: boolean): IndexIssues | null {
  const [answer, setAnswer] = useState<IndexIssues | null>(null);
  // Only the latest load may store its answer: an older query's list must not replace it.
  const latest = useRef(0);
  useEffect(() => {
    if (!core.inShell()) return;
    const load = ++latest.current;
    const timer = setTimeout(() => {
      void guarded(() => core.indexIssues(query, ISSUE_LIMIT)).then((result) => {
        if (result.ok && load === latest.current) setAnswer(result.value);
      });
    }, 0);
    return () => clearTimeout(timer);
  }, [query, indexing]);
  return answer;
}

function IssueRow({
  issue,
  indexing,
  retry,
}: {
  issue: IndexIssue;
  indexing: boolean;
  retry: (paths?: string[]) => void;
}) {
  const reason = REASONS[issue.problem];
  const Icon = issue.problem === "inaccessible" ? FolderX : FileExclamationPoint;
  return (
    <tr className="border-t border-border align-top">
      <td className="py-3 pr-3">
        <div className="flex min-w-0 items-start gap-2">
          <Icon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
          <div className="min-w-0">
            <p title={issue.name} className="truncate font-medium">
              {issue.name}
            </p>
            <p title={issue.path} className="truncate text-xs text-muted-foreground">
              {fileLocation(issue.path)}
            </p>
          </div>
        </div>
      </td>
      <td className="py-3 pr-3">
        <div className="grid gap-1">
          <Badge variant={reason.supported ? "filled" : "outline"}>{reason.label}</Badge>
          <p className="text-xs text-muted-foreground">{reason.description}</p>
        </div>
      </td>
      <td className="hidden py-3 pr-3 whitespace-nowrap md:table-cell">{issueFormat(issue)}</td>
      <td className="hidden py-3 pr-3 whitespace-nowrap lg:table-cell">
        {formatDateTime(issue.attemptedAt)}
      </td>
      <td className="py-3 text-right">
        {issue.problem === "needsVideoSupport" ? (
          <Button asChild variant="outline" size="sm">
            <Link to="/settings">{text.SET_UP}</Link>
          </Button>
        ) : canRetry(issue) ? (
          <Button
            variant="outline"
            size="sm"
            disabled={indexing}
            onClick={() => retry([issue.path])}
          >
            {text.TRY_AGAIN}
          </Button>
        ) : null}
      </td>
    </tr>
  );
}

function IssueTable({
  answer,
  indexing,
  retry,
}: {
  answer: IndexIssues;
  indexing: boolean;
  retry: (paths?: string[]) => void;
}) {
  return (
    <div className="grid gap-3">
      <p className="text-sm text-muted-foreground">
        {text.issueCountLine(answer.total, answer.issues.length)}
        {text.MISSING_FOLDER}{" "}
        <Link to="/settings" className="font-medium text-foreground underline underline-offset-4">
          {text.ADD_IN_SETTINGS}
        </Link>
        .
      </p>
      <div className="tile overflow-hidden px-4">
        <table className="w-full table-fixed text-sm">
          <thead className="text-left text-xs text-muted-foreground">
            <tr>
              <th className="py-2 pr-3 font-medium">{text.COLUMNS.name}</th>
              <th className="py-2 pr-3 font-medium">{text.COLUMNS.problem}</th>
              <th className="hidden w-36 py-2 pr-3 font-medium md:table-cell">
                {text.COLUMNS.format}
              </th>
              <th className="hidden w-44 py-2 pr-3 font-medium lg:table-cell">
                {text.COLUMNS.lastTried}
              </th>
              <th aria-label={text.COLUMNS.actions} className="w-28 py-2" />
            </tr>
          </thead>
          <tbody>
            {answer.issues.map((issue) => (
              <IssueRow
                key={`${issue.folderId}:${issue.path}`}
                issue={issue}
                indexing={indexing}
                retry={retry}
              />
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function LibraryHealth() {
  const indexing = someFolderActive(useIndexProgress());
  const refresh = useRefresh();
  const [query, setQuery] = useState("");
  const answer = useIssues(useDebounced(query, DEBOUNCE_MS), indexing);

  const retry = useCallback(
    async (paths?: string[]) => {
      const result = await guarded(() => core.retryIssues(paths));
      if (!result.ok) return;
      showSuccess(paths?.length === 1 ? text.TRYING_ONE : text.TRYING_MANY);
      await refresh().catch((e: unknown) => showError(core.errorText(e)));
    },
    [refresh],
  );
  const retryable = answer?.issues.some(canRetry) ?? false;

  return (
    <FeaturePage
      title={text.TITLE}
      description={text.DESCRIPTION}
      tools={
        <div className="flex flex-wrap items-center gap-2">
          <SearchField
            value={query}
            onChange={setQuery}
            label={text.SEARCH_LABEL}
            placeholder={text.SEARCH_PLACEHOLDER}
            className="h-9 w-72"
          />
          <Button variant="outline" disabled={!retryable || indexing} onClick={() => void retry()}>
            {indexing ? <Spinner /> : <RotateCw aria-hidden="true" />}
            {text.TRY_ALL}
          </Button>
        </div>
      }
    >
      {answer === null ? (
        <MessageCard busy>
          <p role="status" className="text-sm text-muted-foreground">
            {text.CHECKING}
          </p>
        </MessageCard>
      ) : answer.total === 0 ? (
        <MessageCard
          title={query !== "" ? text.NO_MATCHING : text.ALL_SEARCHABLE}
          text={query !== "" ? text.NO_MATCHING_TEXT : text.ALL_SEARCHABLE_TEXT}
        />
      ) : (
        <IssueTable answer={answer} indexing={indexing} retry={(p) => void retry(p)} />
      )}
    </FeaturePage>
  );
}
