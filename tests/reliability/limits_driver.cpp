// Measures one worst case: builds it, opens it and times the call it stresses, then reports
// the process's peak memory. Run one case per process so the peak belongs to that case.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "directory/ifd_chain.h"
#include "tags/tag_listing.h"
#include "tests/reliability/core_client.h"
#include "tests/reliability/worst_cases.h"

namespace {

using namespace morvane;
using namespace morvane::reliability;

// A table pairs each case name with a function that builds the file and a call to time; main looks
// up the name given as its argument, writes the bytes to a temporary file, opens it and runs the
// call. One line reports both durations, the call's outcome and the peak memory before and after.
// The exit code is 0 once a case is measured, even if its call failed, 1 if the open returns false
// and 2 for a missing or unknown name.
struct Case {
  const char* name;
  // A function rather than ready bytes, so only the chosen case's file is built and counted in the
  // peak.
  std::function<std::string()> file;
  std::function<void(access::TiffObject&)> call;
};

void ListIfd0(access::TiffObject& object) { static_cast<void>(tags::TIFFGetTag(object, 0)); }
void ListLast(access::TiffObject& object) {
  static_cast<void>(tags::TIFFGetTag(object, object.mIFDCount - 1));
}
void Count(access::TiffObject& object) { static_cast<void>(directory::TIFFCountIFD(object)); }

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so memory already
// released still shows.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const Case cases[] = {
      {"many-entries", ManyEntries, ListIfd0},
      {"budget-longs", BudgetLongs, ListIfd0},
      {"budget-text", BudgetText, ListIfd0},
      {"budget-edge", [] { return BudgetEdge(0); }, ListIfd0},
      {"budget-shorts", BudgetShorts, ListIfd0},
      {"nul-text", NulText, ListIfd0},
      {"chain-count", [] { return LongChain(ChainEnd::Zero); }, Count},
      {"chain-last", [] { return LongChain(ChainEnd::Zero); }, ListLast},
      {"loop-first-count", [] { return LongChain(ChainEnd::ToFirst); }, Count},
      {"loop-middle-count", [] { return LongChain(ChainEnd::ToMiddle); }, Count},
      {"backward-loop-count", BackwardLoop, Count},
      {"backward-loop-last", BackwardLoop, ListLast},
  };
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CASE\ncases:", argv[0]);
    for (const Case& c : cases) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const Case& c : cases) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    const std::string bytes = c.file();
    const testing::TempFile file(bytes);
    access::TiffObject object;
    // Taken after the file's bytes are built, so their cost is already in this figure.
    const long beforeKiB = PeakKiB();
    const auto openStart = std::chrono::steady_clock::now();
    if (!Open(object, file.str())) return 1;
    const auto callStart = std::chrono::steady_clock::now();
    std::string outcome = "ok";
    // A failure is a result here, not an error: its text goes into the report and the clock still
    // stops after it.
    try {
      c.call(object);
    } catch (const access::Failure& failure) {
      outcome = failure.what();
    }
    const auto end = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    std::printf(
        "%s: file %zu bytes, open %.1f ms, call %.1f ms (%s), peak %ld KiB (before open %ld KiB)\n",
        c.name, bytes.size(), ms(callStart - openStart).count(), ms(end - callStart).count(),
        outcome.c_str(), PeakKiB(), beforeKiB);
    return 0;
  }
  std::fprintf(stderr, "no case %s\n", argv[1]);
  return 2;
}
