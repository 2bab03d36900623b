// MAP.LST, the street list streetgen reads: 1200 numbers from 0 to 200, or
// a message naming what is wrong.
#include "fuzz/fuzz_support.h"
#include "streetgen/streetgen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreetLinks links{};
  std::string err;
  if (ParseMapList(AsText(data, size), &links, &err)) {
    for (const auto& street : links) {
      for (int32_t link : street) Require(link >= 0 && link <= kStreetCount, "link out of range");
    }
  } else {
    Require(!err.empty(), "a refused list says why");
    Require(err.size() < 200, "the message quotes at most a short piece of the list");
  }
  return 0;
}
