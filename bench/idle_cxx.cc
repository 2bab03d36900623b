// The floor of a node's memory: a C++ program that does nothing but wait,
// built by the same compiler with the same flags and linked the same way as
// the door (the C++ runtime loaded and started, as every C++ program has
// it). bench/node_memory.py measures it beside the door.
#include <unistd.h>

#include <stdexcept>

int main(int argc, char**) {
  try {
    // Never thrown: it makes the program need the C++ runtime, as the door
    // does, instead of the linker leaving the library out.
    if (argc > 99) throw std::runtime_error("too many arguments");
    pause();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}
