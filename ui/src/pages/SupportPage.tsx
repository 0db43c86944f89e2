import { InfoSection } from "./InfoSection";
import { PageFrame, PageHeading } from "./PageHeading";

export function SupportPage() {
  return (
    <PageFrame>
      <div className="grid max-w-2xl gap-8">
        <PageHeading>Support</PageHeading>
        <InfoSection title="Keeping Lumetra going">
          <p>
            Lumetra is free to use. If it helps you, a voluntary contribution supports its further
            work. Nothing in the app depends on it.
          </p>
        </InfoSection>
      </div>
    </PageFrame>
  );
}
