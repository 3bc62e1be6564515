/*
 * Builds the status text for messages by looking the number up in a fixed table of reason phrases.
 */
#include "features/updater/fetcher.hpp"

#include <fmt/format.h>

namespace vorpell::features::updater {

std::string status_text(int status) {
  // Views only string literals, which outlive the switch; it stays empty for a number that the
  // table does not hold.
  std::string_view reason;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 410:
      reason = "Gone";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  // Returning the bare number avoids a trailing space: 418 gives "418", while 503 gives "503
  // Service Unavailable".
  if (reason.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace vorpell::features::updater
