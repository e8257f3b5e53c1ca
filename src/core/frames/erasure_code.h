// Reed-Solomon erasure coding over equal-sized shards: from k data shards, m parity
// shards are made, and any k of the k + m rebuild the data. A split frame protects each
// group of its datagrams this way, so that a few lost ones cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace mirabeam {

// Data plus parity shards of one group; the codes are over GF(2^8).
inline constexpr std::size_t kMaxErasureShards = 255;

class ErasureCoderImpl;

// Keeps the coding tables of the last shape used, so that a run of groups of the same k and
// m costs no table set-up. One coder per thread; not thread-safe.
class ErasureCoder {
public:
    ErasureCoder();
    ~ErasureCoder();
    ErasureCoder(const ErasureCoder&) = delete;
    ErasureCoder& operator=(const ErasureCoder&) = delete;

    // Fills parity[0..m) from data[0..k), each shard_size bytes. Needs 1 <= k, 1 <= m and
    // k + m <= kMaxErasureShards.
    void encode(std::span<const std::uint8_t* const> data, std::span<std::uint8_t* const> parity,
                std::size_t shard_size);

    // shards[0..k) are the data shards, shards[k..k+m) the parity shards, each shard_size
    // bytes; present[i] tells whether shard i arrived. Writes every missing data shard into
    // its buffer (parity shards that are missing are left as they are). False, with nothing
    // written, when fewer than k shards are present.
    bool rebuild(std::span<std::uint8_t* const> shards, std::span<const bool> present, std::size_t k,
                 std::size_t shard_size);

private:
    std::unique_ptr<ErasureCoderImpl> impl_;
};

}  // namespace mirabeam
