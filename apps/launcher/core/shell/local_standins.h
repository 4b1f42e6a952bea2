// The web view's way to the local stand-ins of the maker's hosts, for the
// end-to-end tests (--automation) and `make run` (--local-standins) only; a
// normal start never calls this, and the web view then uses the system's
// network settings and trusted authorities like any browser.
//
//   CORVANE_STANDIN_PROXY  http://127.0.0.1:<port>: a proxy on the loopback host
//                          that every web request of the window goes through
//   CORVANE_STANDIN_CERTS  PEM file of the stand-in servers' certificates; each
//                          one that the authority in SSL_CERT_FILE signed is
//                          accepted for its host names under the root domain
//
// Both are optional. A value that is set but unusable is reported on standard
// error and not used.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane::shell {

void use_local_standins(WebKitWebContext* context);

}  // namespace corvane::shell
