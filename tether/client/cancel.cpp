/*
 * Keeps one stop token per thread and swaps it as scopes nest, so scopes must close in reverse
 * order.
 */
#include "tether/client/cancel.h"

namespace tether::client {
namespace {
thread_local std::stop_token current;
}  // namespace

CancelScope::CancelScope(std::stop_token token) : saved_(std::move(current)) {
  current = std::move(token);
}

CancelScope::~CancelScope() { current = std::move(saved_); }

std::stop_token CurrentCancelToken() { return current; }

}  // namespace tether::client
