import { Suspense } from "react";
import { AppShellWrapper } from "./shell/AppShellWrapper";
import { pageFor } from "./routes";
import { useLocation } from "./router";
import { CoachAnchorProvider } from "./features/onboarding";

export function App() {
  const { path } = useLocation();
  const Page = pageFor(path);
  return (
    <CoachAnchorProvider>
      <AppShellWrapper>
        {/* A page that loads on its first visit keeps the window's frame meanwhile. */}
        <Suspense fallback={null}>
          <Page />
        </Suspense>
      </AppShellWrapper>
    </CoachAnchorProvider>
  );
}
