// The command line of nightfang-admin and its table of commands.
#include "admin/admin.h"

#include <filesystem>
#include <ostream>

#include "admin/command.h"
#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/game_file.h"

namespace fs = std::filesystem;

// Turns a command line into one call of a handler. RunAdmin sorts the words into options, a
// command name and that command's own words, finds the name in the table here, and answers --help
// from the table's texts. It then refuses an option the command has no use for, a directory
// without the game's files, and a change it could not make with the right owner. Only after these
// tests does the row's handler run, and its result becomes the exit status. A row's last value
// marks a command that changes the game directory however it is called.
const std::vector<AdminCommand>& AdminCommands() {
  static const std::vector<AdminCommand> table = {
      {"players", "players [--json]",
       "Every record of player.dat: number, BBS name, master's name, clan, street,\n"
       "rank level, power, money, turns, and its state: free (a freed record),\n"
       "empty (a record of zero bytes: check reports it), online (a session plays\n"
       "him), in use (a session fights him) or offline. player N shows the rest.",
       RunPlayers, false},
      {"player", "player N [--json]",
       "Every field of player N by the record's field names, and its state.", RunPlayer, false},
      {"set", "set N FIELD=VALUE ... [--json]",
       "Changes fields of player N, named as in the record (player N lists them).\n"
       "Only what the game can produce is taken: Clan 1 to 3, Street and LastStreet\n"
       "0 to 200, Turns -16777216 to 16777216, Ninjas, Mines, Power, Strength and\n"
       "Money 0 to 16777216; BbsFirstName, BbsLastName, FirstName and LastName 1 to\n"
       "16 characters; LastPlayed a date mm-dd-yyyy; Rank one of the ten titles or\n"
       "DEAD; Weapon KNIFE, NONE or one of weapons.dat. Every value is checked\n"
       "before anything is written. Refused while the player is in use on a node.",
       RunSet, true},
      {"delete", "delete N [--json]",
       "Frees player N's record and his waiting letters the way command K does.\n"
       "Refused while he is in use on a node.",
       RunDelete, true},
      {"streets", "streets [--json]",
       "Every street: links, guards, their owner (a player number) and clan, dojo,\n"
       "mines, store and last master.",
       RunStreets, false},
      {"street", "street N [--json]",
       "Street N with the names of its guards' owner, its dojo and its store.", RunStreet, false},
      {"mail", "mail [--json]",
       "Every slot of mess.dat: who wrote to whom and when, waiting or read.", RunMail, false},
      {"dojos", "dojos [--json]",
       "Every dojo of camps.dat: name, the streets it stands in, its production\n"
       "rates and the goods waiting (r/s: rate/stock), or free.",
       RunDojos, false},
      {"check", "check [--repair [--keep N]] [--json]",
       "Reads every record file and nightfang.ini and reports each problem: a\n"
       "partial record or one of zero bytes, a value no command can produce, a\n"
       "reference outside its file (Street, GuardOwner, Dojo, Store, a letter to no\n"
       "one, a street link outside 0 to 200), a dojo in no street, a bad setting.\n"
       "Exit status 0 when clean, 1 when not. --repair first copies the record\n"
       "files into backup-YYYYMMDD-HHMMSS, then puts right what it can (see\n"
       "nightfang-admin(8)) and checks again; it needs the game to itself. --keep N\n"
       "then removes all but the newest N backups.",
       RunCheck, false},
      {"reset", "reset --yes [--keep N] [--json]",
       "A new season: the record files, news.txt and halloffame.txt are copied into\n"
       "backup-YYYYMMDD-HHMMSS, the best masters (highest rank, then most power)\n"
       "are added to halloffame.txt with today's date, players, mail, dojos and\n"
       "news are emptied and the city is rebuilt from MAP.LST exactly as streetgen\n"
       "builds it (NIGHTFANG_SEED fixes its draws). --keep N then removes all but\n"
       "the newest N backups. Refused while anyone plays.",
       RunReset, true},
      {"fame", "fame [--json]", "The hall of fame: the masters of every season that has ended.",
       RunFame, false},
      {"who", "who [--json]",
       "The sessions that play right now, from online.dat: node, the caller's BBS\n"
       "name, his master (once he is logged on), the street the master stands in\n"
       "and when the session started. A session that was killed is never shown.",
       RunWho, false},
      {"news", "news [--prune] [--json]",
       "Every dated line of news.txt, in file order, and the days they span (callers\n"
       "see today's and yesterday's with N). --prune drops the news older than the\n"
       "days kept (news_days in nightfang.ini, or NIGHTFANG_NEWS_DAYS; 7 unless\n"
       "set), as the game does when it appends.",
       RunNews, false},
      {"bulletin", "bulletin DIR",
       "Writes the score bulletins into DIR (made when missing): the standings\n"
       "callers see with L, the news they see with N, the hall of fame and, in a\n"
       "league, the cities and the league's best as C shows them, as\n"
       "nightfang.ans (CP437 and ANSI colours, pages of a screen for the BBS's\n"
       "bulletin menu), nightfang.asc (plain ASCII), nightfang.html (one page for a\n"
       "web site) and nightfang.json. Each file is written whole and renamed into\n"
       "place, so a reader never sees half of one.",
       RunBulletin, false},
  };
  return table;
}

namespace {

// Takes the stream from the caller, since the same list is an answer when help was asked for and
// an error text when it was not. The lines come from the table, so a new row shows up here by
// itself.
void Usage(std::ostream& out) {
  out << "usage: nightfang-admin COMMAND [ARGUMENTS] [--json]\n"
         "Run in the game directory. Commands (each has --help):\n";
  for (const AdminCommand& s : AdminCommands()) out << "  " << s.usage << '\n';
}

// One of the two files is enough, so a directory that has lost the other still reaches its
// command, check among them.
bool IsGameDirectory(const AdminContext& c) {
  return fs::exists(GamePath(c, "map.dat")) || fs::exists(GamePath(c, "player.dat"));
}

}  // namespace

// Status 2 is given for a command line that cannot be carried out as written and 1 for a directory
// that is not fit for it; past those tests the status is the handler's own.
int RunAdmin(const std::vector<std::string>& args, const AdminContext& c) {
  AdminArgs a;
  std::string name;
  // Options may stand before, between or after the other words: "--json set 3 Money=5" gives the
  // name set, the words "3" and "Money=5", and json on.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--json") a.json = true;
    else if (word == "--help" || word == "-h") a.help = true;
    else if (word == "--yes") a.yes = true;
    else if (word == "--repair") a.repair = true;
    else if (word == "--prune") a.prune = true;
    else if (word == "--keep") {
      // The size test comes first, so --keep as the last word never reads past the end of args; it
      // ends up without a number and is refused like "--keep x".
      const std::optional<long long> n = i + 1 < args.size() ? WholeNumber(args[i + 1]) : std::nullopt;
      if (!n || *n < 1 || *n > 10000) {
        *c.err << "nightfang-admin: --keep needs the number of backups to keep, from 1 to 10000\n";
        return 2;
      }
      // Fits an int, as the range 1 to 10000 was checked just above.
      a.keep = static_cast<int>(*n);
      // Steps over the number, which would otherwise be taken for the command's name or one of its
      // words.
      ++i;
    } else if (word.size() > 1 && word[0] == '-' && !WholeNumber(word)) {
      *c.err << "nightfang-admin: unknown option " << ScreenText(word) << '\n';
      return 2;
    } else if (name.empty()) {
      // The first word that is no option names the command. A lone "-" and a word with a leading
      // minus that WholeNumber accepts also come this far, so a negative number can reach a
      // command as a value instead of being refused as an option.
      name = word;
    } else {
      a.words.push_back(word);
    }
  }
  // Help without a command is a request that succeeds, on the normal output; an empty command line
  // gets the same text as an error.
  if (name.empty()) {
    Usage(a.help ? *c.out : *c.err);
    return a.help ? 0 : 2;
  }
  // Points into the static table of AdminCommands, so it stays valid after the loop.
  const AdminCommand* command = nullptr;
  for (const AdminCommand& s : AdminCommands()) {
    if (name == s.name) command = &s;
  }
  if (command == nullptr) {
    *c.err << "nightfang-admin: no command \"" << ScreenText(name) << "\"\n";
    Usage(*c.err);
    return 2;
  }
  // Answered before the tests of options and directory, so "check --help" works anywhere and
  // touches no game file.
  if (a.help) {
    *c.out << "usage: nightfang-admin " << command->usage << "\n\n" << command->help << '\n';
    return 0;
  }
  // The loop above accepts each option for whatever command is named, so the ones with a narrow
  // use are refused here; otherwise a misplaced --repair would be dropped without a word.
  if (a.repair && name != "check") {
    *c.err << "nightfang-admin: --repair belongs to check\n";
    return 2;
  }
  if (a.prune && name != "news") {
    *c.err << "nightfang-admin: --prune belongs to news\n";
    return 2;
  }
  if (a.keep && name != "check" && name != "reset") {
    *c.err << "nightfang-admin: --keep belongs to check --repair and reset\n";
    return 2;
  }
  // Comes after the command line has been judged, so a mistyped command gives 2 even outside a
  // game directory.
  if (!IsGameDirectory(c)) {
    *c.err << "nightfang-admin: " << fs::absolute(c.dir).lexically_normal().string()
           << " is not a game directory (it holds no map.dat or player.dat); run\n"
              "nightfang-admin in the directory of the game's record files\n";
    return 1;
  }
  // What a change creates belongs to the game directory's owner: a run
  // that could not give it to him changes nothing.
  std::string why;
  // check and news are marked as not writing in the table because they change files only with
  // --repair or --prune, which is why those options are tested beside the mark. The order of the
  // && matters: a command that only reads never asks CanMakeGameFiles and still runs for a user
  // who may not create files there. bulletin is not marked either, as it writes into a directory
  // of its own choice.
  if ((command->writes || a.repair || a.prune) && !CanMakeGameFiles(c.dir, &why)) {
    *c.err << "nightfang-admin: " << why << "; nothing was changed\n";
    return 1;
  }
  return command->run(a, c);
}
