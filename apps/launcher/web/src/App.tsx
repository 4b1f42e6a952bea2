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
        <Page />
      </AppShellWrapper>
    </CoachAnchorProvider>
  );
}
