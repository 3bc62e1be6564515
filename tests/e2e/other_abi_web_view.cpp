// A web-view module of the next ABI number, as a later release would install it: it offers its
// table to a program of that number only. An update renames it over the running program's module.
#include "framework/gtk/web_view_module.hpp"

namespace {

constexpr unsigned kNextAbi = vorpell::framework::kWebViewModuleAbi + 1;

// A program of the next number would fill this in; no program of ours ever gets it.
constexpr vorpell::framework::WebViewModule kModule{};

}  // namespace

extern "C" [[gnu::visibility("default")]] const vorpell::framework::WebViewModule*
vorpell_web_view_module(unsigned abi, const vorpell::framework::WebViewHost* program) {
  if (abi != kNextAbi || program == nullptr) return nullptr;
  return &kModule;
}
