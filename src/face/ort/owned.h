// Owner of one ONNX Runtime object (OrtEnv, OrtSession, OrtValue, ...): the
// object and the runtime's release function for its type. Move-only; a
// moved-from owner is empty. Thread-safety is that of the object it holds.
#pragma once

#include <utility>

namespace tvl::face::ort {

template <typename T>
class Owned {
 public:
  using Release = void (*)(T*);

  Owned() = default;
  Owned(T* object, Release release) : object_(object), release_(release) {}
  Owned(Owned&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), release_(std::exchange(other.release_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void reset() {
    if (object_ != nullptr && release_ != nullptr) release_(object_);
    object_ = nullptr;
  }

  T* object_ = nullptr;
  Release release_ = nullptr;
};

}  // namespace tvl::face::ort
