// Deterministic pseudo-random numbers and the identifiers made from them, so
// that two runs with the same options hand out the same uids and keys.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// splitmix64: tiny, fast, and good enough for identifiers and test content.
struct Rng {
  std::uint64_t state = 0;
};

std::uint64_t NextRandom(Rng& rng);
// A number in [0, bound); bound > 0.
std::uint64_t RandomBelow(Rng& rng, std::uint64_t bound);
// A generator for one stream (`salt`) and one index, independent of others.
Rng StreamRng(std::uint64_t salt, std::uint64_t index);

// A uid in the shape recent servers generate: 14 characters, a letter a-f
// first, then lower-case letters and digits.
std::string NewUid(Rng& rng);
// `length` characters from A-Z, a-z, 0-9.
std::string RandomAlnum(Rng& rng, std::size_t length);

}  // namespace standin
