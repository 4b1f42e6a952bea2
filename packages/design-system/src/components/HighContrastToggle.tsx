import { useEffect, useState } from "react";
import { getHighContrast, setHighContrast } from "@corvane/app-runtime";
import { Toggle } from "./Toggle";

export function HighContrastToggle() {
  const [on, setOn] = useState(false);
  useEffect(() => setOn(getHighContrast()), []);
  return (
    <div className="ph-setting-row">
      <Toggle
        label="High contrast"
        checked={on}
        onCheckedChange={(next) => {
          setHighContrast(next);
          setOn(next);
        }}
      />
      <p className="ph-text-caption ph-muted">
        Lifts secondary text and borders for low-vision use. Applies across the app and persists between sessions.
      </p>
    </div>
  );
}
