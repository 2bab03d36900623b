// nightfang-admin run in-process on a game directory, as the tests run it:
// on 24 December 2026 at noon, with settings and an environment given by
// name.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin.h"

using SettingMap = std::map<std::string, std::string>;

inline SettingLookup LookupIn(SettingMap values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Runs the command line in dir; its output and errors in *out and *err.
inline int RunAdminAt(const std::string& dir, const std::vector<std::string>& args,
                      std::string* out, std::string* err,
                      std::optional<std::string> seed = std::nullopt,
                      const SettingMap& settings = {}, const SettingMap& environment = {}) {
  std::ostringstream o, e;
  AdminContext c;
  c.dir = dir;
  c.out = &o;
  c.err = &e;
  c.today = "12-24-2026";
  c.stamp = "20261224-101500";
  c.seed = std::move(seed);
  c.now = LocalTime{2026, 12, 24, 12, 0, 0, 0};
  c.settings = LookupIn(settings);
  c.environment = LookupIn(environment);
  const int status = RunAdmin(args, c);
  *out = o.str();
  *err = e.str();
  return status;
}
