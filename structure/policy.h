// An institution's policy, read from TOML: tags required or forbidden and values allowed per
// directory kind, a limit on images per file, and rules' levels changed or switched off. The
// policy's findings are the rules policy-required, policy-forbidden and policy-value.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "structure/rules.h"

namespace morvane::structure {

// One allowed value, or a range of them (either end open).
struct Allowance {
  std::optional<double> min;
  std::optional<double> max;
};

struct AllowedValues {
  std::uint16_t tag = 0;
  std::vector<Allowance> allowed;  // a value passes when one of these takes it
  std::string shown;               // as the policy wrote them, for messages
};

// What a policy asks of every directory of one kind.
struct KindPolicy {
  std::vector<std::uint16_t> required;
  std::vector<std::uint16_t> forbidden;
  bool forbidPrivate = false;  // tags from 32768 up that no public document names
  std::vector<AllowedValues> values;
};

// Directory kinds a policy names: [image], [exif], [gps], [interop].
inline constexpr std::array<std::string_view, 4> kPolicyKinds = {"image", "exif", "gps", "interop"};

struct Policy {
  std::array<std::optional<KindPolicy>, kPolicyKinds.size()> kinds;  // by kPolicyKinds
  std::optional<std::uint64_t> maxImages;                            // main-chain directories
  std::map<std::string, Level, std::less<>> levels;                  // by rule id
};

// A policy that cannot be used; what() is "NAME:LINE:COLUMN: what is wrong".
class PolicyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a policy; `name` is the file's name in messages.
[[nodiscard]] Policy ParsePolicy(std::string_view text, const std::string& name);

// Reads and parses a policy file (an unreadable file is a PolicyError too).
[[nodiscard]] Policy LoadPolicy(const std::string& path);

}  // namespace morvane::structure
