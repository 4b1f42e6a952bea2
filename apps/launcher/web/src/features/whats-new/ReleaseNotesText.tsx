// Release notes come from the network: they are split into text nodes here and
// never handed to the page as markup. Only bullets, headings and "**" bold are read.
import { Fragment, type ReactNode } from "react";

export type NotesBlock =
  | { kind: "list"; items: string[] }
  | { kind: "heading"; text: string }
  | { kind: "paragraph"; text: string };

const BULLET = /^\s*[-*]\s+(.*)$/s;
const HEADING = /^\s*#{1,6}\s+(.*)$/s;

export function parseReleaseNotes(notes: string): NotesBlock[] {
  const blocks: NotesBlock[] = [];
  let bullets: string[] | null = null;
  for (const raw of notes.split(/\r\n|\r|\n/)) {
    const line = raw.trimEnd();
    const bullet = BULLET.exec(line);
    if (bullet) {
      (bullets ??= []).push(bullet[1] ?? "");
      continue;
    }
    if (bullets) {
      blocks.push({ kind: "list", items: bullets });
      bullets = null;
    }
    if (line.trim() === "") continue;
    const heading = HEADING.exec(line);
    blocks.push(heading ? { kind: "heading", text: heading[1] ?? "" } : { kind: "paragraph", text: line });
  }
  if (bullets) blocks.push({ kind: "list", items: bullets });
  return blocks;
}

/** Text with every second piece between "**" marks in bold. */
function Inline({ text }: { text: string }): ReactNode {
  return text.split("**").map((piece, i) => (i % 2 === 1 ? <strong key={i}>{piece}</strong> : <Fragment key={i}>{piece}</Fragment>));
}

export function ReleaseNotesText({ notes, className }: { notes: string; className?: string }) {
  const blocks = parseReleaseNotes(notes);
  return (
    <div className={className ? `launcher-notes ${className}` : "launcher-notes"} data-testid="release-notes-text">
      {blocks.map((block, i) =>
        block.kind === "list" ? (
          <ul key={i} className="launcher-notes-list">
            {block.items.map((item, j) => (
              <li key={j}>
                <Inline text={item} />
              </li>
            ))}
          </ul>
        ) : (
          <p key={i} className={block.kind === "heading" ? "launcher-notes-heading" : "launcher-notes-paragraph"}>
            <Inline text={block.text} />
          </p>
        ),
      )}
    </div>
  );
}
