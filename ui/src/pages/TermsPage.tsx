import { PageFrame, PageHeading } from "./PageHeading";

export function TermsPage() {
  return (
    <PageFrame>
      <PageHeading>Terms of Use</PageHeading>
    </PageFrame>
  );
}
