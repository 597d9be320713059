// Ownership of one Windows kernel handle (a file, a pipe end, a process, a thread, a job, a
// token): closed when its owner goes, handed on by moving, never copied. Built only for Windows.
#pragma once

#include <utility>

#include "io/windows_api.h"

namespace io {

// Owns one handle, or none. The system has two ways of saying "no handle": null from most calls,
// INVALID_HANDLE_VALUE from CreateFileW and a few others. Both make an owner of none, so the
// result of any call can be taken over as it comes and then checked with is_open.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  // Null when it owns none.
  HANDLE get() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }
  // Lets go of the handle without closing it.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void close() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace io
