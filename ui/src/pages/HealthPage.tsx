import { PageFrame, PageHeading } from "./PageHeading";

export function HealthPage() {
  return (
    <PageFrame>
      <PageHeading>Library health</PageHeading>
    </PageFrame>
  );
}
