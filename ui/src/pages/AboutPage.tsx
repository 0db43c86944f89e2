import { Link } from "react-router";
import { Button } from "../components/ui/button";
import { AppVersion } from "../updates/AppVersion";
import { InfoSection } from "./InfoSection";
import { PageFrame, PageHeading } from "./PageHeading";

export function AboutPage() {
  return (
    <PageFrame>
      <div className="grid max-w-2xl gap-8">
        <PageHeading>About</PageHeading>
        <p className="text-sm text-muted-foreground">
          Lumetra searches your photos, videos and PDFs by what they show and say. Everything it
          learns about your files stays on this computer.
        </p>
        <InfoSection title="Version">
          <AppVersion />
        </InfoSection>
        <div className="flex flex-wrap items-center gap-4 text-sm">
          <Button asChild variant="outline" size="sm">
            <Link to="/support">Support the work</Link>
          </Button>
          <Link className="underline-offset-4 hover:underline" to="/terms">
            Terms
          </Link>
          <Link className="underline-offset-4 hover:underline" to="/privacy">
            Privacy
          </Link>
        </div>
      </div>
    </PageFrame>
  );
}
