// The commands of nightfang-admin: what a command line gives a command,
// and one entry of the command table (admin.cc). Each command lives in a
// file of its own or with its group and is named only in the table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/admin.h"

struct AdminArgs {
  std::vector<std::string> words;  // the command's operands
  bool json = false;
  bool help = false;
  bool yes = false;
  bool repair = false;
  bool prune = false;
  std::optional<int> keep;  // --keep N: the backups kept
};

struct AdminCommand {
  const char* name;
  const char* usage;  // after "nightfang-admin "
  const char* help;   // lines of at most 80 columns
  int (*run)(const AdminArgs&, const AdminContext&);
  bool writes;  // changes the game directory
};

// players.cc
int RunPlayers(const AdminArgs& a, const AdminContext& c);
int RunPlayer(const AdminArgs& a, const AdminContext& c);
int RunSet(const AdminArgs& a, const AdminContext& c);
int RunDelete(const AdminArgs& a, const AdminContext& c);
// city.cc
int RunStreets(const AdminArgs& a, const AdminContext& c);
int RunStreet(const AdminArgs& a, const AdminContext& c);
int RunMail(const AdminArgs& a, const AdminContext& c);
int RunDojos(const AdminArgs& a, const AdminContext& c);
// check_command.cc
int RunCheck(const AdminArgs& a, const AdminContext& c);
// season.cc
int RunReset(const AdminArgs& a, const AdminContext& c);
int RunFame(const AdminArgs& a, const AdminContext& c);
// news_command.cc
int RunNews(const AdminArgs& a, const AdminContext& c);
// who.cc
int RunWho(const AdminArgs& a, const AdminContext& c);
// bulletin.cc: the operand is DIR. Writes the four bulletins into DIR (made
// when missing) and names them on c.out; 1 with a message on c.err on
// failure, 2 without exactly one operand.
int RunBulletin(const AdminArgs& a, const AdminContext& c);

// Every command, in the order the usage lists them.
const std::vector<AdminCommand>& AdminCommands();
