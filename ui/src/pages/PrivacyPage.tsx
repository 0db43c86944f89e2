import { PageFrame, PageHeading } from "./PageHeading";

export function PrivacyPage() {
  return (
    <PageFrame>
      <PageHeading>Privacy Policy</PageHeading>
    </PageFrame>
  );
}
