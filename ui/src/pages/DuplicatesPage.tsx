import { PageFrame, PageHeading } from "./PageHeading";

export function DuplicatesPage() {
  return (
    <PageFrame>
      <PageHeading>Duplicates</PageHeading>
    </PageFrame>
  );
}
