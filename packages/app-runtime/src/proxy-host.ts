// The proxy host rule, shared by the proxy form (which says what is wrong) and
// the stored record's reader (which refuses a record an older build may have
// saved): the native decoder applies the same rule.

/**
 * Is `text` an IPv6 address as the URL Standard's IPv6 parser reads one: eight
 * pieces of up to four hexadecimal digits, at most one "::" standing for one or
 * more zero pieces, and optionally a dotted IPv4 address as the last two pieces.
 */
export function isIpv6Address(text: string): boolean {
  const hex = /^[0-9a-fA-F]$/;
  const digit = /^[0-9]$/;
  let piece = 0;
  let compress: number | null = null;
  let i = 0;
  if (text[0] === ":") {
    if (text[1] !== ":") return false;
    i = 2;
    piece = 1;
    compress = 1;
  }
  while (i < text.length) {
    if (piece === 8) return false;
    if (text[i] === ":") {
      if (compress !== null) return false;
      i += 1;
      piece += 1;
      compress = piece;
      continue;
    }
    let length = 0;
    while (length < 4 && i < text.length && hex.test(text[i]!)) {
      i += 1;
      length += 1;
    }
    if (text[i] === ".") {
      if (length === 0) return false;
      i -= length;
      if (piece > 6) return false;
      let numbers = 0;
      while (i < text.length) {
        if (numbers > 0) {
          if (text[i] === "." && numbers < 4) i += 1;
          else return false;
        }
        if (i >= text.length || !digit.test(text[i]!)) return false;
        let value: number | null = null;
        while (i < text.length && digit.test(text[i]!)) {
          const n = Number(text[i]);
          if (value === null) value = n;
          else if (value === 0) return false;
          else value = value * 10 + n;
          if (value > 255) return false;
          i += 1;
        }
        numbers += 1;
        if (numbers === 2 || numbers === 4) piece += 1;
      }
      if (numbers !== 4) return false;
      break;
    }
    if (text[i] === ":") {
      i += 1;
      if (i >= text.length) return false;
    } else if (i < text.length) {
      return false;
    }
    piece += 1;
  }
  // With "::" the zero pieces fill whatever is left; without, all eight must be there.
  return compress !== null || piece === 8;
}

// C0 controls, space, U+007F and # % / : < > ? @ [ \ ] ^ |: characters that end or
// change a host inside a URL (the URL Standard's forbidden domain code points).
const FORBIDDEN = /[\u0000-\u0020\u007f#%/:<>?@[\\\]^|]/u;

function describe(ch: string): string {
  const code = ch.codePointAt(0)!;
  if (ch === " ") return "a space";
  if (code < 0x20 || code === 0x7f) return "a control character";
  return `"${ch}"`;
}

/**
 * Why the proxy host cannot be used, or null when it can: it is blank, or it
 * holds a character that would end or change the host in the proxy's URL
 * ("proxy.corp:8080" would point the URL at another port; "@" at another
 * host). A bracketed IPv6 address ("[2001:db8::1]") is a host as a whole.
 */
export function proxyHostProblem(host: string): string | null {
  if (host === "") return "Enter the proxy's host name or address.";
  if (host.startsWith("[") && host.endsWith("]")) {
    return isIpv6Address(host.slice(1, -1)) ? null : "Enter a valid IPv6 address inside the brackets.";
  }
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(host)) return "Enter the host name only, without the scheme (choose it under Scheme).";
  const bad = FORBIDDEN.exec(host);
  if (!bad) return null;
  if (bad[0] === ":") return "Enter the host without a port; the port goes in the Port field.";
  if (bad[0] === "/") return "Enter the host name only, without a path.";
  return `A proxy host cannot contain ${describe(bad[0])}.`;
}
