#include "core/frames/erasure_code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <vector>

namespace mirabeam {
namespace {

// ISA-L's tables take 32 bytes per coefficient.
constexpr std::size_t kTableBytesPerCoefficient = 32;

// ISA-L's matrix for k data shards and n shards in all: the identity over the data rows,
// then the parity rows 1 / (i ^ j), i in [k, n), j in [0, k). Those rows are a Cauchy
// matrix, so every square part of them is invertible, which is what lets any k shards
// rebuild the data and lets rebuild solve for the lost data alone.
struct CodingMatrix {
    std::size_t k = 0, n = 0;
    std::vector<std::uint8_t> rows;

    void shape(std::size_t data, std::size_t all) {
        if (k == data && n == all) return;
        k = data;
        n = all;
        rows.resize(n * k);
        gf_gen_cauchy1_matrix(rows.data(), static_cast<int>(n), static_cast<int>(k));
    }
    std::uint8_t at(std::size_t row, std::size_t column) const { return rows[row * k + column]; }
};

}  // namespace

class ErasureCoderImpl {
public:
    void encode(std::span<const std::uint8_t* const> data, std::span<std::uint8_t* const> parity,
                std::size_t shard_size) {
        const std::size_t k = data.size(), m = parity.size();
        assert(k >= 1 && m >= 1 && k + m <= kMaxErasureShards && shard_size <= INT_MAX);
        if (encode_matrix_.k != k || encode_matrix_.n != k + m) {
            encode_matrix_.shape(k, k + m);
            encode_tables_.resize(kTableBytesPerCoefficient * k * m);
            ec_init_tables(static_cast<int>(k), static_cast<int>(m), &encode_matrix_.rows[k * k], encode_tables_.data());
        }
        if (shard_size == 0) return;
        // ISA-L changes neither array of pointers, nor the data; its signature just does not say so.
        ec_encode_data(static_cast<int>(shard_size), static_cast<int>(k), static_cast<int>(m), encode_tables_.data(),
                       const_cast<unsigned char**>(data.data()), const_cast<unsigned char**>(parity.data()));
    }

    bool rebuild(std::span<std::uint8_t* const> shards, std::span<const bool> present, std::size_t k,
                 std::size_t shard_size) {
        const std::size_t n = shards.size();
        assert(present.size() == n && k >= 1 && k <= n && n <= kMaxErasureShards && shard_size <= INT_MAX);

        lost_.clear();
        kept_.clear();
        for (std::size_t i = 0; i < k; ++i) (present[i] ? kept_ : lost_).push_back(i);
        const std::size_t e = lost_.size();
        if (e == 0) return true;
        // As many parity shards as there are lost data shards; fewer means fewer than k present.
        parity_.clear();
        for (std::size_t i = k; i < n && parity_.size() < e; ++i)
            if (present[i]) parity_.push_back(i);
        if (parity_.size() < e) return false;

        // With C the parity rows, R the parity shards used, L the lost data and K the kept:
        // C[R][L] * d[L] = p[R] + C[R][K] * d[K], so d[L] = X * p[R] + X * C[R][K] * d[K] with
        // X the inverse of C[R][L]. Only that e x e system is inverted, never the whole k x k.
        matrix_.shape(k, n);
        square_.resize(e * e);
        inverse_.resize(e * e);
        for (std::size_t r = 0; r < e; ++r)
            for (std::size_t c = 0; c < e; ++c) square_[r * e + c] = matrix_.at(parity_[r], lost_[c]);
        if (gf_invert_matrix(square_.data(), inverse_.data(), static_cast<int>(e)) != 0) return false;

        // The rows that make each lost shard from the sources, the kept data then p[R]:
        // [X * C[R][K] | X]. The product is itself a code, X over the rows of C[R][K], which
        // ISA-L works out far faster than a loop of single multiplications.
        const std::size_t kept = k - e;
        decode_.resize(e * k);
        decode_rows_.clear();
        for (std::size_t r = 0; r < e; ++r) {
            std::copy_n(&inverse_[r * e], e, &decode_[r * k + kept]);
            decode_rows_.push_back(&decode_[r * k]);
        }
        if (kept > 0) {
            gathered_.resize(e * kept);
            gathered_rows_.clear();
            for (std::size_t j = 0; j < e; ++j) {
                std::uint8_t* row = &gathered_[j * kept];
                for (std::size_t c = 0; c < kept; ++c) row[c] = matrix_.at(parity_[j], kept_[c]);
                gathered_rows_.push_back(row);
            }
            tables_.resize(kTableBytesPerCoefficient * e * e);
            ec_init_tables(static_cast<int>(e), static_cast<int>(e), inverse_.data(), tables_.data());
            ec_encode_data(static_cast<int>(kept), static_cast<int>(e), static_cast<int>(e), tables_.data(),
                           gathered_rows_.data(), decode_rows_.data());
        }
        if (shard_size == 0) return true;

        sources_.clear();
        for (std::size_t i : kept_) sources_.push_back(shards[i]);
        for (std::size_t i : parity_) sources_.push_back(shards[i]);
        outputs_.clear();
        for (std::size_t i : lost_) outputs_.push_back(shards[i]);
        tables_.resize(kTableBytesPerCoefficient * k * e);
        ec_init_tables(static_cast<int>(k), static_cast<int>(e), decode_.data(), tables_.data());
        ec_encode_data(static_cast<int>(shard_size), static_cast<int>(k), static_cast<int>(e), tables_.data(),
                       sources_.data(), outputs_.data());
        return true;
    }

private:
    CodingMatrix encode_matrix_;
    std::vector<std::uint8_t> encode_tables_;
    // Rebuild's own matrix, so that a coder that both encodes and rebuilds keeps both shapes.
    CodingMatrix matrix_;
    // Scratch of rebuild, kept to spare an allocation per group.
    std::vector<std::size_t> lost_, kept_, parity_;
    std::vector<std::uint8_t> square_, inverse_, gathered_, decode_, tables_;
    std::vector<std::uint8_t*> gathered_rows_, decode_rows_, sources_, outputs_;
};

ErasureCoder::ErasureCoder() : impl_(std::make_unique<ErasureCoderImpl>()) {}
ErasureCoder::~ErasureCoder() = default;

void ErasureCoder::encode(std::span<const std::uint8_t* const> data, std::span<std::uint8_t* const> parity,
                          std::size_t shard_size) {
    impl_->encode(data, parity, shard_size);
}

bool ErasureCoder::rebuild(std::span<std::uint8_t* const> shards, std::span<const bool> present, std::size_t k,
                           std::size_t shard_size) {
    return impl_->rebuild(shards, present, k, shard_size);
}

}  // namespace mirabeam
