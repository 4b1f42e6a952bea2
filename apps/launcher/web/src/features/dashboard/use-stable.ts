import { useRef } from "react";

/**
 * The previous value while the new one has the same JSON text: hooks that rebuild
 * a record on every render then keep one identity for unchanged content, and what
 * depends on it does not refetch or re-render.
 */
export function useStableValue<T>(value: T): T {
  const ref = useRef<{ value: T; text: string } | null>(null);
  const text = JSON.stringify(value) ?? "";
  if (!ref.current || ref.current.text !== text) ref.current = { value, text };
  return ref.current.value;
}
