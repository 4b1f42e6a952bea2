// The libcurl calls of the HTTP client, resolved from libcurl the first time
// one is made. The program does not link libcurl: with its TLS, SSH, LDAP and
// RTMP libraries it adds about 20 ms and 2.5 MiB to every start, and most starts
// make no request before their first screen (or none at all). Without the
// library every call fails the way a failing libcurl would (no handle, an
// error code), so a request ends as a network error.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

void* library() {
  static void* handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) std::fprintf(stderr, "HTTP is unavailable: %s\n", dlerror());
    return h;
  }();
  return handle;
}

template <typename Fn>
Fn resolve(const char* name) {
  void* h = library();
  return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
}

// One pointer per function, looked up once.
#define CORVANE_CURL_FN(name) \
  static const auto real = resolve<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  CORVANE_CURL_FN(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  CORVANE_CURL_FN(curl_easy_init);
  return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  CORVANE_CURL_FN(curl_easy_cleanup);
  if (real) real(handle);
}

void curl_easy_reset(CURL* handle) {
  CORVANE_CURL_FN(curl_easy_reset);
  if (real) real(handle);
}

// Every option takes one argument: a long, a pointer, a curl_off_t or a
// function pointer, all one 64-bit word on the platforms we build for, which
// is how libcurl itself reads it back.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  CORVANE_CURL_FN(curl_easy_setopt);
  static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*));
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  return real ? real(handle, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* handle) {
  CORVANE_CURL_FN(curl_easy_perform);
  return real ? real(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  CORVANE_CURL_FN(curl_easy_strerror);
  return real ? real(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  CORVANE_CURL_FN(curl_slist_append);
  return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  CORVANE_CURL_FN(curl_slist_free_all);
  if (real) real(list);
}

CURLU* curl_url(void) {
  CORVANE_CURL_FN(curl_url);
  return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  CORVANE_CURL_FN(curl_url_cleanup);
  if (real) real(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  CORVANE_CURL_FN(curl_url_set);
  return real ? real(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  CORVANE_CURL_FN(curl_url_get);
  return real ? real(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* p) {
  CORVANE_CURL_FN(curl_free);
  if (real) real(p);
}

}  // extern "C"
