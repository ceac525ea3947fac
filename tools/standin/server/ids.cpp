/*
 * Identifiers are drawn one character at a time from the state the caller passes in, so the order
 * of calls on one Rng decides what each call returns.
 */
#include "ids.h"

#include <string_view>

namespace standin {

std::uint64_t NextRandom(Rng& rng) {
  std::uint64_t z = (rng.state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t RandomBelow(Rng& rng, std::uint64_t bound) { return NextRandom(rng) % bound; }

Rng StreamRng(std::uint64_t salt, std::uint64_t index) {
  // Without the + 1, index 0 would cancel the second term and leave the salt alone.
  Rng rng{salt * 0x100000001b3ULL ^ (index + 1) * 0xd6e8feb86659fd93ULL};
  NextRandom(rng);
  return rng;
}

std::string NewUid(Rng& rng) {
  static constexpr std::string_view kFirst = "abcdef";
  static constexpr std::string_view kRest = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string uid;
  uid.push_back(kFirst[RandomBelow(rng, kFirst.size())]);
  // With the first letter this makes 1 + 13 = 14 characters.
  for (int i = 0; i < 13; ++i) uid.push_back(kRest[RandomBelow(rng, kRest.size())]);
  return uid;
}

std::string RandomAlnum(Rng& rng, std::size_t length) {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out.push_back(kChars[RandomBelow(rng, kChars.size())]);
  return out;
}

}  // namespace standin
