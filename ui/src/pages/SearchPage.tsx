import { PageFrame, PageHeading } from "./PageHeading";

export function SearchPage() {
  return (
    <PageFrame>
      <PageHeading>Search</PageHeading>
    </PageFrame>
  );
}
