// SPDX-License-Identifier: MIT
#include "http.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace qvcgi_servers {

namespace {

// libcurl's callback for both the body and the header lines. The data has no terminating NUL, and
// returning any count but the one received would make libcurl abort the transfer.
size_t append(char *data, size_t size, size_t count, void *to) {
  static_cast<std::string *>(to)->append(data, size * count);
  return size * count;
}

struct Global {
  Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

Reply perform(CURL *c, const Request &request) {
  Reply reply;
  // Clears the previous request's options, including pointers to its buffers, but keeps the open
  // connections, which is what lets fetch_all reuse one.
  curl_easy_reset(c);
  curl_slist *list = nullptr;
  for (const std::string &h : request.headers) list = curl_slist_append(list, h.c_str());
  if (request.body) {
    // A header name with nothing after the colon tells libcurl to leave that header out; otherwise
    // it may add Expect by itself for a larger body.
    list = curl_slist_append(list, request.expect_100 ? "Expect: 100-continue" : "Expect:");
    if (request.chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  }
  // libcurl does not copy the list, so it has to live until the transfer is over; this frees it on
  // return.
  std::unique_ptr<curl_slist, void (*)(curl_slist *)> headers(list, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.head);
  // Without a 100 Continue libcurl sends the body anyway after this wait, so a long one leaves a
  // slow server time to answer first.
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 20000L);
  if (request.body) {
    // The body is not copied either and must outlive the transfer. Its size is given explicitly so
    // that NUL bytes in it do not cut it short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  if (!request.from.empty())
    curl_easy_setopt(c, CURLOPT_INTERFACE, ("host!" + request.from).c_str());
  // Replaces only the method's name; whether a body is sent was settled above.
  if (!request.method.empty()) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.login.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, request.login.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK)
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  else
    reply.error = *error ? error : curl_easy_strerror(rc);
  return reply;
}

}  // namespace

bool Reply::continued() const {
  return head.compare(0, 12, "HTTP/1.1 100") == 0;
}

std::string Reply::header(const std::string &name) const {
  // The last status line begins the final block, so the headers of a 100 Continue before it are
  // not searched.
  size_t last = head.rfind("HTTP/");
  if (last == std::string::npos) return "";
  for (size_t at = head.find("\r\n", last); at != std::string::npos;) {
    size_t end = head.find("\r\n", at + 2);
    if (end == std::string::npos) break;
    std::string line = head.substr(at + 2, end - at - 2);
    size_t colon = line.find(':');
    // Equal lengths are required before the comparison, so "Length" does not match Content-Length;
    // case is ignored.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t start = line.find_first_not_of(' ', colon + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
    at = end;
  }
  return "";
}

std::vector<Reply> fetch_all(const std::vector<Request> &requests) {
  // Built on the first call only, and before the handle below, which needs libcurl initialised.
  static Global global;
  std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
  std::vector<Reply> replies;
  for (const Request &r : requests) replies.push_back(perform(curl.get(), r));
  return replies;
}

Reply fetch(const Request &request) {
  return fetch_all({request}).front();
}

std::string base64(const std::string &text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // Three bytes make 24 bits, written as four digits of six. "Ma" fills only two bytes, giving
    // 19, 22 and 4, so "TWE" and one "=". The casts keep bytes from 0x80 up from being
    // sign-extended over the others.
    unsigned n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < text.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

}  // namespace qvcgi_servers
