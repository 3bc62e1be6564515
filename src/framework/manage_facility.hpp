// What a plugin that offers one facility does when the application is built: manage the
// facility as state, once.
#pragma once

#include <fmt/format.h>

#include <utility>

#include "framework/app.hpp"
#include "support/error.hpp"

namespace vorpell::framework {

template <class T>
Status manage_facility(App& app, T facility, const char* what) {
  if (!app.manage(std::move(facility))) {
    return Error(fmt::format("the {} facility is registered twice", what));
  }
  return {};
}

}  // namespace vorpell::framework
