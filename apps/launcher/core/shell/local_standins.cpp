#include "shell/local_standins.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "build_config.h"

namespace corvane::shell {
namespace {

// An unset variable and an empty one are treated alike: both give nullptr, so
// CORVANE_STANDIN_PROXY="" turns the proxy step off.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Exact matches only: "localhost." or any other 127.x address does not count as loopback here.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// With root domain "r.test", "a.r.test" passes, while "r.test" itself and "xr.test" fail: the host
// must be longer than ".r.test" and end with it.
bool under_root_domain(std::string_view host) {
  const std::string suffix = "." + std::string(build::kRootDomain);
  return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
}

void use_proxy(WebKitWebContext* context, const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool ok = parsed && std::string_view(g_uri_get_scheme(parsed)) == "http" && g_uri_get_host(parsed) &&
                  is_loopback_host(g_uri_get_host(parsed)) && g_uri_get_port(parsed) > 0;
  // The parsed URI serves only the check, so it is released before either branch.
  if (parsed) g_uri_unref(parsed);
  if (!ok) {
    std::fprintf(stderr, "CORVANE_STANDIN_PROXY ignored: not an http proxy on the loopback host: %s\n", uri);
    return;
  }
  // The pages' own loopback requests (none are allowed by their policy) never go through it.
  const char* direct[] = {"localhost", "127.0.0.1", "::1", nullptr};
  // The hosts in `direct` bypass the proxy; the list ends with nullptr to mark its end.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri, direct);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

// WebKit takes no extra authority; it accepts a given certificate for a host.
// So each stand-in certificate is checked against the test authority here and
// then accepted for the maker hosts it names.
void accept_certificates(WebKitWebContext* context, const char* file) {
  // Without SSL_CERT_FILE there is nothing to verify against, so no certificate is accepted; error
  // is then still null and the message gets no suffix.
  const char* authority = env("SSL_CERT_FILE");
  GError* error = nullptr;
  GTlsDatabase* db = authority ? g_tls_file_database_new(authority, &error) : nullptr;
  if (!db) {
    std::fprintf(stderr, "CORVANE_STANDIN_CERTS ignored: no authority in SSL_CERT_FILE%s%s\n",
                 error ? ": " : "", error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  GList* certs = g_tls_certificate_list_new_from_file(file, &error);
  // A read error is reported, and the loop below still runs over whatever list came back.
  if (error) {
    std::fprintf(stderr, "CORVANE_STANDIN_CERTS ignored: %s\n", error->message);
    g_clear_error(&error);
  }
  for (GList* c = certs; c; c = c->next) {
    auto* cert = G_TLS_CERTIFICATE(c->data);
    GPtrArray* names = nullptr;
    g_object_get(cert, "dns-names", &names, nullptr);
    // A certificate without DNS names leaves names null, and this loop does nothing.
    for (guint i = 0; names && i < names->len; i++) {
      gsize len = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &len));
      // The GBytes entries are read with their length, not as C strings; a null data pointer gives
      // an empty host, which fails the suffix check.
      std::string host(data ? data : "", len);
      if (!under_root_domain(host)) continue;
      // Port 443 only completes the identity whose host name the chain check matches.
      GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
      GTlsCertificateFlags flags = g_tls_database_verify_chain(
          db, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr, G_TLS_DATABASE_VERIFY_NONE,
          nullptr, &error);
      g_object_unref(identity);
      // An error or any nonzero flag (unknown signer, expired, wrong host) skips this host only;
      // the certificate's other names are still tried.
      if (error || flags != 0) {
        std::fprintf(stderr, "CORVANE_STANDIN_CERTS: the certificate for %s is not signed by the authority\n",
                     host.c_str());
        g_clear_error(&error);
        continue;
      }
      // Acceptance is per host, so a certificate naming three hosts under the root domain is
      // allowed three times.
      webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
    if (names) g_ptr_array_unref(names);
  }
  g_list_free_full(certs, g_object_unref);
  g_object_unref(db);
}

}  // namespace

// The two steps are independent; either variable may be absent without affecting the other.
void use_local_standins(WebKitWebContext* context) {
  if (const char* proxy = env("CORVANE_STANDIN_PROXY")) use_proxy(context, proxy);
  if (const char* certs = env("CORVANE_STANDIN_CERTS")) accept_certificates(context, certs);
}

}  // namespace corvane::shell
