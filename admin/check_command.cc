// check [--repair] [--keep N]: the world's record files and nightfang.ini.
#include <ostream>

#include "admin/check.h"
#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/settings.h"

namespace {

Json ProblemJson(const WorldProblem& p) {
  return {{"file", p.file},         {"record", p.record},           {"field", p.field},
          {"problem", JsonText(p.what)}, {"repair", JsonText(p.fix)}, {"repairable", p.repairable}};
}

Json ProblemsJson(const std::vector<WorldProblem>& problems) {
  Json items = Json::array();
  for (const WorldProblem& p : problems) items.push_back(ProblemJson(p));
  return items;
}

// Each problem as a line of its own ("map.dat street 7 GuardOwner: ..."),
// the repair under it; long lines wrapped within 80 columns.
void PrintProblems(std::ostream& out, const std::vector<WorldProblem>& problems, bool withFix) {
  for (const WorldProblem& p : problems) {
    std::string where = p.file;
    if (p.record != 0) where += " " + p.recordName + " " + std::to_string(p.record);
    if (!p.field.empty()) where += " " + p.field;
    PrintWrapped(out, where + ": " + ScreenText(p.what));
    if (!withFix) continue;
    for (const std::string& line : Wrap("repair: " + ScreenText(p.fix), kScreenColumns - 4, 4)) {
      out << "    " << line << '\n';
    }
  }
}

// The problems of nightfang.ini and of the settings in the environment:
// a bad value stops the door, so check says so. The repair leaves them to
// the sysop.
std::vector<WorldProblem> SettingsProblems(const AdminContext& c) {
  std::vector<WorldProblem> problems;
  SettingsFile file;
  std::vector<std::string> warnings;
  std::string why;
  SettingsFault fault;
  if (!ReadSettingsFile(GamePath(c, kSettingsFileName), &file, &warnings, &why, c.environment,
                        &fault)) {
    // "nightfang.ini line 2: player_limit must be ...": the file, line and
    // key are the problem's place.
    std::string what = why;
    const std::string place = std::string(kSettingsFileName) + " line " + std::to_string(fault.line) + ": ";
    if (what.starts_with(place)) what.erase(0, place.size());
    if (!fault.key.empty() && what.starts_with(fault.key + " ")) what.erase(0, fault.key.size() + 1);
    problems.push_back({kSettingsFileName, fault.line, fault.key, what,
                        "none: mend the line by hand", false, "line"});
  }
  if (!CheckSettingValues(c.environment, &why)) {
    problems.push_back({"the environment", 0, "", why, "none: mend the setting by hand", false, ""});
  }
  return problems;
}

std::vector<WorldProblem> AllProblems(const AdminContext& c) {
  std::vector<WorldProblem> problems = CheckWorld(c.dir);
  for (WorldProblem& p : SettingsProblems(c)) problems.push_back(std::move(p));
  return problems;
}

bool AllRepairable(const std::vector<WorldProblem>& problems) {
  for (const WorldProblem& p : problems) {
    if (!p.repairable) return false;
  }
  return true;
}

}  // namespace

int RunCheck(const AdminArgs& a, const AdminContext& c) {
  // Killed sessions get their end line first, whatever the check finds.
  NameEndedSessions(c);
  if (!a.repair) {
    if (a.keep) {
      *c.err << "nightfang-admin: --keep belongs to check --repair and reset\n";
      return 2;
    }
    const std::vector<WorldProblem> problems = AllProblems(c);
    if (a.json) {
      PrintJson(*c.out, {{"clean", problems.empty()}, {"problems", ProblemsJson(problems)}});
    } else if (problems.empty()) {
      *c.out << "clean: no problems found\n";
    } else {
      PrintProblems(*c.out, problems, true);
      *c.out << Count(static_cast<long long>(problems.size()), "problem", "problems") << " found";
      if (AllRepairable(problems)) *c.out << "; nightfang-admin check --repair puts them right";
      *c.out << '\n';
    }
    return problems.empty() ? 0 : 1;
  }

  // A session keeps its player and street in memory and writes them back,
  // so a repair under a running game would be undone: it needs the game
  // to itself.
  WorldLock lock;
  if (!LockGame(c, lock, "check --repair")) return 1;
  const std::vector<WorldProblem> found = AllProblems(c);
  std::string backup, why;
  bool repairing = false;
  for (const WorldProblem& p : found) repairing = repairing || p.repairable;
  if (repairing) {
    if (!BackupWorld(c.dir, c.stamp, {}, &backup, &why)) {
      *c.err << "nightfang-admin: no backup, so nothing was repaired: " << why << '\n';
      return 1;
    }
    if (!RepairWorld(c.dir, &why)) *c.err << "nightfang-admin: " << why << '\n';
    LogChange(c, "check --repair: " + Count(static_cast<long long>(found.size()), "problem", "problems") +
                     " found, the record files copied into " + backup + " first");
  }
  const std::vector<WorldProblem> left = repairing ? AllProblems(c) : found;
  std::vector<std::string> pruned;
  if (a.keep && !PruneBackups(c.dir, *a.keep, &pruned, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
  }
  for (const std::string& name : pruned) LogChange(c, "prune: " + name + " removed");
  if (a.json) {
    Json removed = Json::array();
    for (const std::string& name : pruned) removed.push_back(JsonText(name));
    PrintJson(*c.out, {{"clean", left.empty()},
                       {"backup", JsonText(backup)},
                       {"repaired", ProblemsJson(repairing ? found : std::vector<WorldProblem>{})},
                       {"problems", ProblemsJson(left)},
                       {"backupsRemoved", removed}});
  } else {
    if (found.empty()) {
      *c.out << "clean: no problems found, nothing to repair\n";
    } else if (!repairing) {
      *c.out << "nothing the repair can mend:\n";
      PrintProblems(*c.out, found, true);
    } else {
      PrintWrapped(*c.out, "the record files were copied into " + backup + " first");
      PrintProblems(*c.out, found, true);
      if (left.empty()) {
        *c.out << "repaired; the second check is clean\n";
      } else {
        *c.out << "the second check still finds:\n";
        PrintProblems(*c.out, left, false);
      }
    }
    for (const std::string& name : pruned) PrintWrapped(*c.out, "old backup " + name + " removed");
  }
  return left.empty() ? 0 : 1;
}
