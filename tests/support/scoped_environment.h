// Test helper: sets and clears environment variables for the life of the
// object and puts every one it touched back as it was. The proxy variables
// are cleared at construction, so that a test never depends on the proxy
// settings of the machine it runs on. Single-threaded use only (setenv).
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class scoped_environment {
 public:
  scoped_environment() {
    static const char *const proxy_variables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    for (const char *name : proxy_variables) unset(name);
  }
  ~scoped_environment() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second.first)
        setenv(it->first.c_str(), it->second.second.c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  scoped_environment(const scoped_environment &) = delete;
  scoped_environment &operator=(const scoped_environment &) = delete;

  void set(const char *name, const std::string &value) {
    save(name);
    setenv(name, value.c_str(), 1);
  }
  void unset(const char *name) {
    save(name);
    unsetenv(name);
  }

 private:
  void save(const char *name) {
    const char *value = getenv(name);
    saved.push_back({name, {value != nullptr, value ? value : ""}});
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};
