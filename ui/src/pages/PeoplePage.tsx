import { PageFrame, PageHeading } from "./PageHeading";

export function PeoplePage() {
  return (
    <PageFrame>
      <PageHeading>People</PageHeading>
    </PageFrame>
  );
}
