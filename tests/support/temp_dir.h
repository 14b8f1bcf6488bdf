// Test helper: a fresh directory under /tmp, removed with its contents at the
// end of the test, and a scoped change of the working directory into it; whole
// file reads and writes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

class temp_dir {
 public:
  temp_dir() {
    char name[] = "/tmp/ostrand-test-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  ~temp_dir() {
    if (entered_ && chdir(old_cwd_.c_str()) != 0) return;
    if (!path_.empty()) {
      std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) return;
    }
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  bool enter() {
    entered_ = chdir(path_.c_str()) == 0;
    return entered_;
  }
  // Names of the entries directly inside the directory.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
  std::string old_cwd_;
  bool entered_ = false;
};

inline std::string read_file(const std::string &path) {
  std::string all;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
    fclose(f);
  }
  return all;
}

inline bool write_file(const std::string &path, const std::string &content) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}
