import { PageFrame, PageHeading } from "./PageHeading";

export function SupportPage() {
  return (
    <PageFrame>
      <PageHeading>Support</PageHeading>
    </PageFrame>
  );
}
