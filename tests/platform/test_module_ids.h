// Identifiers of the activation tests' module, shared by the module and the tests.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/guid.h"

namespace morvane::platform::testing {

inline constexpr CLSID kCounterClass{
    0x6C1F2A90u, 0x4B3Du, 0x4E55u, {0x8A, 0x17, 0x2D, 0x90, 0xC4, 0x3B, 0x61, 0x0E}};
inline constexpr IID kCounterInterface{
    0x6C1F2A91u, 0x4B3Du, 0x4E55u, {0x8A, 0x17, 0x2D, 0x90, 0xC4, 0x3B, 0x61, 0x0E}};
inline constexpr const char* kCounterProgId = "pMorvaneTest.cCounter";

// The record the module's Pairs and Pair members hand out.
struct Pair {
  std::int32_t number;
  BSTR text;
};

}  // namespace morvane::platform::testing
