#pragma once

// One history entry of the benchmarks' corpus: 1% pictures of 200 KiB (bytes that do not
// compress), the rest text of dictionary words (word_corpus.h) of 20 B to 4 KiB, log-uniform:
// many short snippets, some long pastes. Deterministic for the generator's seed.

#include "formats.h"
#include "records.h"
#include "word_corpus.h"

#include <cstdint>
#include <random>
#include <string>

namespace bench {

inline tallybird::ClipboardListItem corpusEntry(WordText &text)
{
    namespace formats = tallybird::formats;
    tallybird::ClipboardListItem item;
    if (std::uniform_int_distribution<int>(0, 99)(text.rng()) == 0) {
        item.format = std::string(formats::formatName(formats::Format::png));
        item.data.resize(200 * 1024);
        std::uint64_t x = text.rng()();
        for (auto &b : item.data) { // xorshift: cheap bytes that do not compress
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = std::uint8_t(x);
        }
        return item;
    }
    const std::string t = text.text(text.logUniformSize(20.0, 4096.0));
    item.format = std::string(formats::formatName(formats::Format::plainText));
    item.data.assign(t.begin(), t.end());
    return item;
}

} // namespace bench
