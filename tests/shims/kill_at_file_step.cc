// Preloaded into a real door by the raid's kill test: the process kills
// itself with SIGKILL just before the one file operation that
// NIGHTFANG_TEST_KILL_AT names, "rename:NAME" (a file renamed onto NAME)
// or "unlink:NAME" (NAME removed), NAME being the path's last part: the
// middle of a step that changes more than one file, where a power cut or
// the sysop's kill may come.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace {

bool KillsAt(const char* op, const char* path) {
  const char* at = std::getenv("NIGHTFANG_TEST_KILL_AT");
  if (at == nullptr || path == nullptr) return false;
  const size_t opLength = std::strlen(op);
  if (std::strncmp(at, op, opLength) != 0 || at[opLength] != ':') return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, at + opLength + 1) == 0;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (KillsAt("rename", to)) ::raise(SIGKILL);
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

extern "C" int unlink(const char* path) {
  if (KillsAt("unlink", path)) ::raise(SIGKILL);
  static const auto real = Next<int (*)(const char*)>("unlink");
  return real(path);
}
