import { InfoSection } from "./InfoSection";
import { PageFrame, PageHeading } from "./PageHeading";

export function TermsPage() {
  return (
    <PageFrame>
      <div className="grid max-w-2xl gap-8">
        <PageHeading>Terms of Use</PageHeading>
        <InfoSection title="Using Lumetra">
          <p>
            You may use Lumetra on your own computers for your own files. It is provided as it is,
            without warranty of any kind.
          </p>
        </InfoSection>
        <InfoSection title="Your files">
          <p>
            Lumetra only reads your files, except when you move files to the Trash from it. Keep
            backups of what matters to you.
          </p>
        </InfoSection>
      </div>
    </PageFrame>
  );
}
