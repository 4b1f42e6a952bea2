import { Compass } from "lucide-react";
import { Link } from "../router";

export function NotFound() {
  return (
    <div className="launcher-not-found" data-testid="not-found">
      <div className="launcher-not-found-glyph" aria-hidden>
        <Compass size={28} strokeWidth={1.5} />
      </div>
      <p className="ph-text-eyebrow">404</p>
      <h1 className="ph-text-display">Page not found</h1>
      <p className="ph-muted">This page doesn’t exist or has moved.</p>
      <Link href="/" className="ph-button launcher-not-found-home" data-testid="not-found-home">
        Back to Home
      </Link>
    </div>
  );
}
