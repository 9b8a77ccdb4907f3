// A policy's requirements applied to each directory of the kinds it names.
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "structure/layout.h"
#include "structure/policy.h"
#include "structure/rule_families.h"
#include "structure/rules.h"
#include "structure/vocabulary.h"

namespace morvane::structure {
namespace {

// The bound is inclusive: 32768 itself counts as private.
constexpr std::uint16_t kFirstPrivateTag = 32768;

// The numbers index both kPolicyKinds and Policy::kinds, so they must follow that array's order.
// Other has no section, and its empty result means no checks by kind.
std::optional<std::size_t> PolicyKind(DirectoryKind kind) {
  switch (kind) {
    case DirectoryKind::Image:
      return 0;
    case DirectoryKind::Exif:
      return 1;
    case DirectoryKind::Gps:
      return 2;
    case DirectoryKind::Interop:
      return 3;
    case DirectoryKind::Other:
      break;
  }
  return std::nullopt;
}

// Each value as a number (rationals divided out); empty for text and values not read.
std::vector<double> Numbers(const Values& values) {
  std::vector<double> out;
  std::visit(
      [&out](const auto& list) {
        using List = std::decay_t<decltype(list)>;
        // Decided at compile time, because the cast to double below would not compile for strings.
        if constexpr (std::is_same_v<List, std::monostate> ||
                      std::is_same_v<List, std::vector<std::string>>) {
          return;
        } else {
          out.reserve(list.size());
          for (const auto& value : list) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, Rational> || std::is_same_v<Value, SRational>) {
              // The numerator becomes a double first, so 1/2 gives 0.5 and not 0. A zero
              // denominator counts as 0: 5/0 is compared, and shown, as 0.
              out.push_back(value.denominator == 0
                                ? 0.0
                                : static_cast<double>(value.numerator) / value.denominator);
            } else {
              out.push_back(static_cast<double>(value));
            }
          }
        }
      },
      values);
  return out;
}

// Both ends are inclusive and a missing end sets no bound: {5, 7} takes 5 and 7 but not 7.5.
bool Allows(const AllowedValues& rule, double value) {
  for (const Allowance& allowance : rule.allowed) {
    if ((!allowance.min || value >= *allowance.min) &&
        (!allowance.max || value <= *allowance.max)) {
      return true;
    }
  }
  return false;
}

// Keeps what follows the first ": " in the label, so "A: B" gives "B"; it relies on Label writing
// that separator.
std::string Named(const Directory& directory, std::uint16_t tag) {
  const std::string label = Label(directory, tag);
  return label.substr(label.find(": ") + 2);
}

void Apply(RuleSink& sink, const Directory& directory, const KindPolicy& policy) {
  for (const std::uint16_t tag : policy.required) {
    if (FindEntry(directory, tag) != nullptr) continue;
    sink.AtDirectory(rules::kPolicyRequired, directory,
                     Named(directory, tag) + " is missing; the policy requires it");
  }
  const TagSet set = TagSetOf(directory);
  // Walks the entries rather than the forbidden list, so a tag that stands twice in the directory
  // gets a finding for each entry.
  for (const Entry& entry : directory.entries) {
    bool forbidden = false;
    for (const std::uint16_t tag : policy.forbidden) forbidden = forbidden || tag == entry.tag;
    // The listed tags come first, so a private tag that is also listed gets one finding, not two.
    if (forbidden) {
      sink.AtEntry(rules::kPolicyForbidden, directory, entry, "the policy forbids this tag");
    } else if (policy.forbidPrivate && entry.tag >= kFirstPrivateTag && !TagName(set, entry.tag)) {
      sink.AtEntry(rules::kPolicyForbidden, directory, entry,
                   "a private tag, which the policy forbids");
    }
  }
  for (const AllowedValues& rule : policy.values) {
    const Entry* entry = FindEntry(directory, rule.tag);
    // An absent tag is no fault here; only the required list asks for presence.
    if (entry == nullptr || !entry->valuesRead) continue;
    // Text comes back as an empty list, so a values rule never reports a text tag.
    const std::vector<double> numbers = Numbers(entry->values);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (Allows(rule, numbers[i])) continue;
      std::ostringstream value;
      value << numbers[i];
      // The position counts from 0 and is given only when there are several values: 8, 8, 16
      // against an allowed 8 reports "value 16 (#2)".
      sink.AtEntry(rules::kPolicyValue, directory, *entry,
                   "value " + value.str() +
                       (numbers.size() > 1 ? " (#" + std::to_string(i) + ")" : "") +
                       " is not one the policy allows (" + rule.shown + ")");
      // One finding per rule is enough: a tag may hold thousands of wrong values.
      break;
    }
  }
}

}  // namespace

void PolicyRules(RuleSink& sink, const Policy& policy) {
  std::uint64_t images = 0;
  for (const Directory& directory : sink.tiff().ifds) {
    // The order of the tests matters: images grows only for directories without a parent, and only
    // when a limit is set. Equality gives a single finding: with a limit of 2 the third image
    // matches 3, and the fourth no longer does.
    if (!directory.parent && policy.maxImages && ++images == *policy.maxImages + 1) {
      sink.AtDirectory(rules::kPolicyValue, directory,
                       "more than " + std::to_string(*policy.maxImages) +
                           (*policy.maxImages == 1 ? " image" : " images") +
                           " in the file; the policy allows no more");
    }
    const auto kind = PolicyKind(KindOf(directory));
    // A kind whose section the policy leaves out has an empty slot and is not checked.
    if (kind && policy.kinds[*kind]) Apply(sink, directory, *policy.kinds[*kind]);
  }
}

}  // namespace morvane::structure
