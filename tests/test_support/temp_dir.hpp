// Test helpers: a temporary folder removed at the end, scratch folders in the build tree, and a scoped
// environment variable.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace ov::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Set to a non-empty value, OV_KEEP_TEST_SCRATCH keeps the scratch folders for a look after the run.
inline bool keep_test_scratch() {
  const char* keep = std::getenv("OV_KEEP_TEST_SCRATCH");
  return keep != nullptr && *keep != '\0';
}

// The scratch folders made by this process, removed when it ends normally. A forked child that exits the
// normal way leaves them to its parent.
class ScratchRegistry {
 public:
  static ScratchRegistry& instance() {
    static ScratchRegistry registry;
    return registry;
  }
  void add(std::filesystem::path dir) {
    const std::lock_guard lock(mutex_);
    dirs_.push_back(std::move(dir));
  }
  ~ScratchRegistry() {
    if (::getpid() != owner_ || keep_test_scratch()) return;
    std::error_code ec;
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ec);
  }

 private:
  ScratchRegistry() = default;
  pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

// A fresh folder "<name>-XXXXXX" in the build tree (a disk, where the temporary directory may be small),
// removed when the test process ends unless keep_test_scratch().
inline std::filesystem::path make_scratch_dir(const std::string& name) {
  std::string tmpl = (std::filesystem::path(OV_TEST_BINARY_DIR) / (name + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  ScratchRegistry::instance().add(tmpl);
  return tmpl;
}

// Sets (or with nullptr, unsets) a variable and puts the old value back when dropped.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ov::test
