import { AppShellWrapper } from "./shell/AppShellWrapper";
import { pageFor } from "./routes";
import { useLocation } from "./router";

export function App() {
  const { path } = useLocation();
  const Page = pageFor(path);
  return (
    <AppShellWrapper>
      <Page />
    </AppShellWrapper>
  );
}
