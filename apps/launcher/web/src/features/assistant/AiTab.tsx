// The assistant settings tab; its content arrives with the assistant surface.
export function AiTab() {
  return null;
}
