#pragma once

// The entry ids a list receiver holds, with a value each. A stream keeps one for every entry it
// delivered (a long history's worth once the list was paged through), so content ids (32
// lowercase hexadecimal digits, see ContentId) are kept as their 16 bytes: a node less than half
// the size of a string's. Any other id (an imported entry may carry one) is kept as it is, so
// every id is told apart exactly as its text is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tallybird::core {

template <class V> class HeldIds
{
public:
    const V *find(std::string_view id) const
    {
        if (const auto key = pack(id)) {
            const auto it = m_packed.find(*key);
            return it == m_packed.end() ? nullptr : &it->second;
        }
        const auto it = m_other.find(std::string(id));
        return it == m_other.end() ? nullptr : &it->second;
    }
    V *find(std::string_view id)
    {
        return const_cast<V *>(static_cast<const HeldIds *>(this)->find(id));
    }
    bool contains(std::string_view id) const { return find(id) != nullptr; }
    void set(std::string_view id, V value)
    {
        if (const auto key = pack(id))
            m_packed.insert_or_assign(*key, std::move(value));
        else
            m_other.insert_or_assign(std::string(id), std::move(value));
    }
    // True when `id` was held.
    bool erase(std::string_view id)
    {
        if (const auto key = pack(id))
            return m_packed.erase(*key) > 0;
        return m_other.erase(std::string(id)) > 0;
    }
    std::size_t size() const { return m_packed.size() + m_other.size(); }
    bool empty() const { return size() == 0; }
    // Also gives the tables' memory back.
    void clear()
    {
        m_packed = {};
        m_other = {};
    }

private:
    struct Key
    {
        std::uint64_t high = 0, low = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash
    {
        // MD5 digits are evenly spread already.
        std::size_t operator()(const Key &k) const noexcept { return std::size_t(k.high ^ k.low); }
    };

    static std::optional<Key> pack(std::string_view id)
    {
        if (id.size() != 32)
            return std::nullopt;
        Key key;
        for (std::size_t i = 0; i < 32; ++i) {
            const char c = id[i];
            std::uint64_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = std::uint64_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = std::uint64_t(c - 'a' + 10);
            else
                return std::nullopt;
            std::uint64_t &half = i < 16 ? key.high : key.low;
            half = (half << 4) | digit;
        }
        return key;
    }

    std::unordered_map<Key, V, KeyHash> m_packed;
    std::unordered_map<std::string, V> m_other;
};

} // namespace tallybird::core
