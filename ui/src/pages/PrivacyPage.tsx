import { InfoSection } from "./InfoSection";
import { PageFrame, PageHeading } from "./PageHeading";

export function PrivacyPage() {
  return (
    <PageFrame>
      <div className="grid max-w-2xl gap-8">
        <PageHeading>Privacy Policy</PageHeading>
        <InfoSection title="Your files stay here">
          <p>
            Lumetra reads your files and builds its search library on this computer. Your files, the
            library, the faces it finds and your searches are never sent anywhere.
          </p>
        </InfoSection>
        <InfoSection title="What goes online">
          <p>
            Lumetra connects to the internet only to download its search models and video support
            when you ask for them, and to check for and download updates.
          </p>
        </InfoSection>
      </div>
    </PageFrame>
  );
}
