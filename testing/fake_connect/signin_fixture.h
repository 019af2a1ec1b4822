#pragma once
// GoogleTest fixture for the sign-in chain: a fresh substitute service with its sign-in routes,
// a context of its own (so an empty consumer cache), and the flow's progress lines collected.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_connect/fixture.h"
#include "testing/fake_connect/signin_service.h"

namespace fake_connect {

class SignInTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    signin_ = std::make_unique<SignInService>(server());
    context()->progress = [this](std::string_view line) {
      std::lock_guard lock(linesMu_);
      lines_.emplace_back(line);
    };
  }
  void TearDown() override {
    ServiceTest::TearDown();  // stops the server before its routes' owner goes
    signin_.reset();
  }

  SignInService& signin() { return *signin_; }
  std::vector<std::string> lines() {
    std::lock_guard lock(linesMu_);
    return lines_;
  }
  // Every progress line joined, for "never printed" checks.
  std::string output() {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
  }

 private:
  std::unique_ptr<SignInService> signin_;
  std::mutex linesMu_;
  std::vector<std::string> lines_;
};

}  // namespace fake_connect
