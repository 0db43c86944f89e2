import { PageFrame, PageHeading } from "./PageHeading";

export function SettingsPage() {
  return (
    <PageFrame>
      <PageHeading>Settings</PageHeading>
    </PageFrame>
  );
}
