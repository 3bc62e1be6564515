// The address parser on arbitrary input, alone and against a base. A parsed special address must
// read back as itself, and the address rules must hold whatever the parser hands them.
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/fetch/address_rules.hpp"
#include "support/url/url.hpp"

namespace {

using vorpell::url::Url;

void check(const Url& url) {
  const std::string href = url.href();
  if (url.is_special()) {
    const vorpell::Result<Url> again = vorpell::url::parse(href);
    if (!again.ok() || again->href() != href) std::abort();
  }
  static const vorpell::commands::fetch::OfficialSources sources;
  (void)vorpell::commands::fetch::validate_download_url(url, sources);
  const vorpell::Result<std::string> name = vorpell::commands::fetch::pack_name_from_url(url);
  if (name.ok() && (name->empty() || *name == "." || *name == ".." ||
                    name->find_first_of("/\\:") != std::string::npos)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url base = *vorpell::url::parse("https://user:pw@vorpell.app:8443/packs/a/b?q#f");
  const vorpell::Result<Url> alone = vorpell::url::parse(input);
  if (alone.ok()) check(*alone);
  const vorpell::Result<Url> relative = vorpell::url::parse(input, &base);
  if (relative.ok()) check(*relative);
  (void)vorpell::commands::fetch::validate_external_url(input, {});
  return 0;
}
