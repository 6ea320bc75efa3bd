// What the HTTP clients take from the build settings: their user agents and the trusted hosts.
#pragma once

#include "app/build_settings.hpp"

namespace ov {

// Once, before any request: run() does it, and so does every test or benchmark that makes requests.
void configure_http(const BuildSettings& settings);

}  // namespace ov
