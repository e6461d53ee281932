#pragma once

// Realistic text for the benchmarks: words of Debian's American English word list (package
// wamerican) drawn with a Zipf skew over a rank that favours short words (as in real text,
// where "the" and "of" are everywhere and "lexicographer" is rare), with some capitals,
// punctuation and line breaks. Deterministic for a seed, so every process of a benchmark
// regenerates the same history.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline constexpr const char *kWordList = "/usr/share/dict/american-english";

// The word list without possessive forms, ranked: length plus noise, so short words lead
// without being sorted by letter. Exits when the list is missing.
inline const std::vector<std::string> &dictionary(std::uint32_t seed)
{
    static const std::vector<std::string> words = [seed] {
        std::vector<std::string> out;
        std::ifstream in(kWordList);
        std::string w;
        while (std::getline(in, w))
            if (!w.empty() && w.find('\'') == std::string::npos)
                out.push_back(w);
        if (out.size() < 1000) {
            std::fprintf(stderr, "the word list %s is missing (install wamerican)\n", kWordList);
            std::exit(2);
        }
        std::mt19937 rng(seed);
        std::vector<std::pair<double, std::string>> ranked;
        ranked.reserve(out.size());
        std::uniform_real_distribution<double> noise(0.0, 4.0);
        for (std::string &word : out)
            ranked.emplace_back(double(word.size()) + noise(rng), std::move(word));
        std::sort(ranked.begin(), ranked.end());
        out.clear();
        for (auto &r : ranked)
            out.push_back(std::move(r.second));
        return out;
    }();
    return words;
}

class WordText
{
public:
    // `dictionarySeed` ranks the word list (the same for every generator of a run); `seed`
    // drives this generator's draws.
    WordText(std::uint32_t dictionarySeed, std::uint32_t seed)
        : m_rng(seed), m_words(dictionary(dictionarySeed))
    {
        std::vector<double> weights(m_words.size());
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / double(i + 1);
        m_zipf = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    const std::string &word() { return m_words[m_zipf(m_rng)]; }
    std::mt19937 &rng() { return m_rng; }

    // A size log-uniform between `min` and `max` bytes: many short snippets, some long pastes.
    std::size_t logUniformSize(double min, double max)
    {
        const double lnSize = std::uniform_real_distribution<double>(std::log(min), std::log(max))(m_rng);
        return std::size_t(std::exp(lnSize));
    }

    // `size` bytes of running text (the last word may be cut, even inside a character).
    std::string text(std::size_t size)
    {
        std::string text;
        std::uniform_int_distribution<int> punct(0, 11);
        while (text.size() < size) {
            std::string w = word();
            if (punct(m_rng) == 0)
                w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
            text += w;
            const int p = punct(m_rng);
            text += p == 1 ? ". " : p == 2 ? ", " : p == 3 ? "\n" : " ";
        }
        text.resize(size);
        return text;
    }

private:
    std::mt19937 m_rng;
    const std::vector<std::string> &m_words;
    std::discrete_distribution<std::size_t> m_zipf;
};

} // namespace bench
