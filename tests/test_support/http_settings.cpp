// Every test executable makes its requests as the test build does: its user agents and trusted hosts.
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "startup/http_settings.hpp"

namespace {

class HttpSettings final : public ::testing::Environment {
 public:
  void SetUp() override { ov::configure_http(ov::build_settings()); }
};

[[maybe_unused]] ::testing::Environment* const kHttpSettings =
    ::testing::AddGlobalTestEnvironment(new HttpSettings);

}  // namespace
