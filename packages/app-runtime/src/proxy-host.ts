// The proxy host rule, shared by the proxy form (which says what is wrong) and
// the stored record's reader (which refuses a record an older build may have
// saved). The native core applies the same rule: the characters below, then the
// host as the URL Standard reads it inside the proxy's address, which the web
// view's URL parser implements as the core's does. Both sides are held to one
// table of hosts (tests/data/proxy/hosts.json).

// Hexadecimal pieces between colons, the last one perhaps a dotted IPv4 address
// whose numbers have no leading zero. Nothing else can stand inside the
// brackets; the URL Standard refuses "::1.2.3.04", which Chromium's URL parser
// still reads.
const IPV6_SHAPE = /^(?:[0-9a-f]*:)*(?:[0-9a-f]*|(?:0|[1-9][0-9]{0,2})(?:\.(?:0|[1-9][0-9]{0,2})){3})$/i;

/** Is `text` an IPv6 address: the web view's own URL parser reads it as one between brackets. */
function isIpv6Address(text: string): boolean {
  if (!IPV6_SHAPE.test(text)) return false;
  try {
    new URL(`http://[${text}]/`);
    return true;
  } catch {
    return false;
  }
}

// What ends or changes a host inside a URL: C0 and C1 controls, U+007F, # % / :
// < > ? @ [ \ ] ^ |, and white space of every kind (\s: the space, the no-break
// and ideographic spaces, the line and paragraph separators, U+FEFF and the rest);
// and what the core's transport refuses in a proxy's host name: ! " $ & ' ( ) * + , ; = ` { }.
const FORBIDDEN = /[\u0000-\u001f\u007f-\u009f#%/:<>?@[\\\]^|!"$&'()*+,;=`{}]|\s/u;
// Half of a surrogate pair: the proxy record would carry text that is not text.
const LONE_SURROGATE = /\p{Surrogate}/u;

function describe(ch: string): string {
  const code = ch.codePointAt(0)!;
  if (ch === " ") return "a space";
  if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return "a control character";
  if (/\s/u.test(ch)) return "white space";
  return `"${ch}"`;
}

/**
 * Does the URL parser read `host` as exactly the host of a proxy address: the
 * numbers of an IPv4 address in range, every label valid IDNA ("xn--zz" is not),
 * and nothing that IDNA maps to a delimiter (a full-width ":" or "@").
 */
function readsAsProxyHost(host: string): boolean {
  let url: URL;
  try {
    url = new URL(`http://${host}:1/`);
  } catch {
    return false;
  }
  // IDNA maps look-alikes to the ASCII they stand for (a full-width "$" to "$"):
  // the host as read is held to the character rule too.
  return url.hostname !== "" && !FORBIDDEN.test(url.hostname) && url.port === "1" && url.username === "" && url.password === "" && url.pathname === "/" && url.search === "" && url.hash === "";
}

/**
 * Why the proxy host cannot be used, or null when it can: it is blank, or it
 * holds a character that would end or change the host in the proxy's URL
 * ("proxy.corp:8080" would point the URL at another port; "@" at another
 * host), or the URL parser does not read it as a host ("1.2.3.256"). A
 * bracketed IPv6 address ("[2001:db8::1]") is a host as a whole.
 */
export function proxyHostProblem(host: string): string | null {
  if (host === "") return "Enter the proxy's host name or address.";
  if (host.startsWith("[") && host.endsWith("]")) {
    return isIpv6Address(host.slice(1, -1)) ? null : "Enter a valid IPv6 address inside the brackets.";
  }
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(host)) return "Enter the host name only, without the scheme (choose it under Scheme).";
  const bad = FORBIDDEN.exec(host);
  if (bad) {
    if (bad[0] === ":") return "Enter the host without a port; the port goes in the Port field.";
    if (bad[0] === "/") return "Enter the host name only, without a path.";
    return `A proxy host cannot contain ${describe(bad[0])}.`;
  }
  if (LONE_SURROGATE.test(host)) return "A proxy host cannot contain a broken character.";
  if (!readsAsProxyHost(host)) return "Enter a valid host name or IP address.";
  return null;
}
