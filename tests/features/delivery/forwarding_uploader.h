// An uploader that hands every call to a real one, for the tests' wrappers
// that change one or two of them (injected failures, held answers).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "features/delivery/send_engine.h"

namespace tvl::features::delivery {

class ForwardingUploader : public Uploader {
 public:
  explicit ForwardingUploader(std::unique_ptr<Uploader> real) : real_(std::move(real)) {}
  Status enter(const std::string& folder) override { return real_->enter(folder); }
  Result<std::uint64_t> upload_file(const std::string& n, const std::filesystem::path& p,
                                    const std::function<void(std::uint64_t)>& cb) override {
    return real_->upload_file(n, p, cb);
  }
  Result<std::uint64_t> upload_bytes(const std::string& n, std::span<const std::uint8_t> d,
                                     const std::function<void(std::uint64_t)>& cb) override {
    return real_->upload_bytes(n, d, cb);
  }
  Status rename(const std::string& from, const std::string& to) override { return real_->rename(from, to); }
  Status remove(const std::string& name) override { return real_->remove(name); }
  bool last_failure_is_final() const override { return real_->last_failure_is_final(); }
  void close() override { real_->close(); }
  bool folder_failure_is_final() const override { return real_->folder_failure_is_final(); }
  Result<std::optional<std::uint64_t>> size_of(const std::string& name) override { return real_->size_of(name); }
  Result<std::vector<std::string>> stale_temporaries(std::int64_t before) override {
    return real_->stale_temporaries(before);
  }
  void watch(const std::atomic<bool>* flag) override { real_->watch(flag); }

 protected:
  Uploader& real() { return *real_; }

 private:
  std::unique_ptr<Uploader> real_;
};

// Forwards the pipelined calls too, calls `before_rename` just before the
// n-th rename (from 1) is sent and `at_rename` once it is. A stall of the
// link belongs before: made after, the answer may already be on its way.
class RenameHook final : public ForwardingUploader {
 public:
  RenameHook(std::unique_ptr<Uploader> real, int nth, std::function<void()> at_rename,
             std::function<void()> before_rename = {})
      : ForwardingUploader(std::move(real)),
        nth_(nth),
        at_rename_(std::move(at_rename)),
        before_rename_(std::move(before_rename)) {}
  Result<StoreAnswer> send_file(const std::string& n, const std::filesystem::path& p,
                                const std::function<void(std::uint64_t)>& cb) override {
    return real().send_file(n, p, cb);
  }
  Result<StoreAnswer> send_bytes(const std::string& n, std::span<const std::uint8_t> d,
                                 const std::function<void(std::uint64_t)>& cb) override {
    return real().send_bytes(n, d, cb);
  }
  std::function<Status()> send_rename(const std::string& from, const std::string& to) override {
    const bool hit = ++renames_ == nth_;
    if (hit && before_rename_) before_rename_();
    auto answer = real().send_rename(from, to);
    if (hit) at_rename_();
    return answer;
  }
  Status rename(const std::string& from, const std::string& to) override {
    const bool hit = ++renames_ == nth_;
    if (hit && before_rename_) before_rename_();
    if (hit) at_rename_();
    return real().rename(from, to);
  }

 private:
  int nth_;
  int renames_ = 0;
  std::function<void()> at_rename_;
  std::function<void()> before_rename_;
};

}  // namespace tvl::features::delivery
