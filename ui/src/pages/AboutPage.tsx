import { PageFrame, PageHeading } from "./PageHeading";

export function AboutPage() {
  return (
    <PageFrame>
      <PageHeading>About</PageHeading>
    </PageFrame>
  );
}
