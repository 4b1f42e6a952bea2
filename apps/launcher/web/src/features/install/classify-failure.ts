import { FAILURE_KINDS, type FailureKind } from "./stages";

export interface ClassifiedFailure {
  failure: FailureKind;
  message: string;
}

/**
 * Reads the kind word that leads every native install error ("checksum-mismatch: …").
 * Anything without a known kind word (a rate refusal, the missing-shell text) reads
 * as a network failure with the whole text.
 */
export function classifyFailure(text: string): ClassifiedFailure {
  const colon = text.indexOf(":");
  const prefix = (colon < 0 ? text : text.slice(0, colon)).trim();
  if ((FAILURE_KINDS as readonly string[]).includes(prefix)) {
    const rest = colon < 0 ? "" : text.slice(colon + 1).trim();
    return { failure: prefix as FailureKind, message: rest || text };
  }
  return { failure: "network", message: text };
}
