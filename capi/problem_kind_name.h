// The names the C interface's documents give the reader's problem kinds.
#pragma once

#include <string_view>

#include "structure/model.h"

namespace morvane::capi {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a kind is added. Each result views a string literal and stays valid for the whole run.
inline std::string_view ProblemKindName(structure::ProblemKind kind) {
  switch (kind) {
    using enum structure::ProblemKind;
    case NotTiff:
      return "not-tiff";
    case IfdOutsideFile:
      return "ifd-outside-file";
    case TableCut:
      return "table-cut";
    case ValuesOutsideFile:
      return "values-outside-file";
    case CountTooLarge:
      return "count-too-large";
    case UnknownType:
      return "unknown-type";
    case Loop:
      return "loop";
    case ReachedTwice:
      return "reached-twice";
    case BadPointer:
      return "bad-pointer";
    case Budget:
      return "budget";
  }
  // Reached only by a value that matches no case.
  return "unknown";
}

}  // namespace morvane::capi
