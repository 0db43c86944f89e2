import { useSearchParams } from "react-router";
import { PageFrame, PageHeading } from "./PageHeading";

export function PersonPage() {
  const [params] = useSearchParams();
  const id = params.get("id");
  return (
    <PageFrame>
      <PageHeading>Person</PageHeading>
      {id !== null && <p className="mt-2 text-sm text-muted-foreground">{id}</p>}
    </PageFrame>
  );
}
