#pragma once
// GoogleTest fixture: each test gets a fresh substitute service and a context pointing at it.

#include <gtest/gtest.h>

#include <memory>

#include "testing/fake_connect/environment.h"

namespace fake_connect {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = TestService::Start();
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    service_ = std::move(*s);
  }
  void TearDown() override { service_.reset(); }

  Server& server() { return service_->server(); }
  const std::shared_ptr<tether::Context>& context() const { return service_->context(); }

  std::unique_ptr<TestService> service_;
};

}  // namespace fake_connect
