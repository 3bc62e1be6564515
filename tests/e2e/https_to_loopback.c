// Preloaded into the real program by an e2e test, so that its HTTPS requests to the maker's hosts
// reach the test's server on loopback while the program itself stays as it ships: every
// curl_easy_perform first points the request's connection for port 443 at 127.0.0.1 and makes it
// trust the server's certificate authority. The test gives both through its own environment:
//   LOOPBACK_HTTPS_PORT     the server's port on 127.0.0.1
//   LOOPBACK_HTTPS_CA_FILE  the certificate authority that signed the server's certificate
// Without them a request goes out untouched. Plain C with no sanitizer: it goes into builds with
// and without one, and links nothing (libcurl is the program's own, found at the call).
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

typedef CURLcode (*perform_fn)(CURL*);
typedef CURLcode (*setopt_fn)(CURL*, CURLoption, ...);

static pthread_once_t once = PTHREAD_ONCE_INIT;
static perform_fn real_perform;
static setopt_fn real_setopt;
static char connect_to[64];
static struct curl_slist route;
static const char* ca_file;

static void find_route(void) {
  real_perform = (perform_fn)dlsym(RTLD_NEXT, "curl_easy_perform");
  real_setopt = (setopt_fn)dlsym(RTLD_NEXT, "curl_easy_setopt");
  const char* port = getenv("LOOPBACK_HTTPS_PORT");
  ca_file = getenv("LOOPBACK_HTTPS_CA_FILE");
  if (port == NULL || ca_file == NULL) return;
  // Any host, port 443: to the server.
  snprintf(connect_to, sizeof connect_to, ":443:127.0.0.1:%s", port);
  route.data = connect_to;
  route.next = NULL;
}

__attribute__((visibility("default"))) CURLcode curl_easy_perform(CURL* easy) {
  pthread_once(&once, find_route);
  if (real_perform == NULL || real_setopt == NULL) abort();
  if (route.data != NULL) {
    real_setopt(easy, CURLOPT_CONNECT_TO, &route);
    real_setopt(easy, CURLOPT_CAINFO, ca_file);
  }
  return real_perform(easy);
}
