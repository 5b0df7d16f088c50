// Logical images under a full window of equal weights: counting, not
// sorting. Written once in plain loops over contiguous rows, which each
// kernel file compiles for its own vector width.
#ifndef VARNETS_BOX_COUNT_H
#define VARNETS_BOX_COUNT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "varnets/buffer.h"
#include "varnets/filter.h"

// Internal linkage: one copy per kernel file.
namespace varnets::engine {
namespace {

constexpr std::size_t box_strip_rows = 512;  // output rows per strip

// Each pass is a function of its own: inlined into the strip loop, the
// compiler no longer knew its buffers apart and left it scalar.
#if defined(_MSC_VER)
#define VARNETS_PASS __declspec(noinline)
#elif defined(__GNUC__)
#define VARNETS_PASS __attribute__((noinline))
#else
#define VARNETS_PASS
#endif

// Passes over rows for the box count, in blocks of a fixed length that the
// compiler turns into vector code at -O2 as well as -O3. No output overlaps
// an input, so a pass may compute an output twice: the tail of a pass of at
// least one block is one more block, ending at the last row.
constexpr std::size_t count_block = 64;  // a 512-bit vector of bytes

template <class Step>
inline void in_blocks(std::size_t count, Step step) {
    const auto block = [&](std::size_t from) {
        for (std::size_t j = from; j < from + count_block; ++j) step(j);
    };
    std::size_t i = 0;
    for (; i + count_block <= count; i += count_block) block(i);
    if (i == count) return;
    if (count >= count_block) return block(count - count_block);
    for (; i < count; ++i) step(i);
}

VARNETS_PASS void flag_zeros(std::uint8_t* __restrict out, const std::uint8_t* __restrict in,
                             std::size_t count) {
    in_blocks(count, [=](std::size_t i) { out[i] = in[i] == 0; });
}

// How many of flags[r] .. flags[r + M - 1] are set (M = 1: flags holds the
// counts already).
template <int M>
inline unsigned column_count(const std::uint8_t* __restrict flags, std::size_t r) {
    unsigned s = 0;
    for (int i = 0; i < M; ++i) s += flags[r + i];
    return s;
}

// runs[r] = flags[r] + .. + flags[r + B - 1].
template <int B>
VARNETS_PASS void sum_runs(std::uint8_t* __restrict runs, const std::uint8_t* __restrict flags,
                           std::size_t count) {
    in_blocks(count, [=](std::size_t r) {
        runs[r] = static_cast<std::uint8_t>(column_count<B>(flags, r));
    });
}

// out[r] = flags[r] + .. + flags[r + q * B + rem - 1] from the sums of runs
// of B rows: q runs, then rem rows one by one. A block of rows at a time,
// added up in place.
template <int B>
VARNETS_PASS void add_runs(std::uint8_t* __restrict out, const std::uint8_t* __restrict runs, int q,
                           const std::uint8_t* __restrict flags, int rem, std::size_t count) {
    const auto block = [=](std::size_t from, auto length) {
        std::uint8_t sum[count_block];
        const std::uint8_t* run = runs + from;
        for (std::size_t k = 0; k < length; ++k) sum[k] = run[k];
        for (int j = 1; j < q; ++j)
            for (std::size_t k = 0; k < length; ++k)
                sum[k] =
                    static_cast<std::uint8_t>(sum[k] + run[k + static_cast<std::size_t>(j * B)]);
        const std::uint8_t* rest = flags + from + static_cast<std::size_t>(q * B);
        for (int j = 0; j < rem; ++j)
            for (std::size_t k = 0; k < length; ++k)
                sum[k] = static_cast<std::uint8_t>(sum[k] + rest[k + static_cast<std::size_t>(j)]);
        for (std::size_t k = 0; k < length; ++k) out[from + k] = sum[k];
    };
    const std::integral_constant<std::size_t, count_block> whole;
    if (count < count_block) return block(0, count);
    for (std::size_t i = 0;; i += count_block) {
        if (i + count_block >= count) return block(count - count_block, whole);
        block(i, whole);
    }
}

// out[r] = flags[r] + .. + flags[r + m - 1] for r < count, where flags has
// count + m - 1 entries, for windows taller than a pass sums in one go: sums
// of runs of B rows first, B the one of fewest reads in all.
template <int B>
void count_tall_as(std::uint8_t* out, const std::uint8_t* flags, std::uint8_t* runs, int m,
                   std::size_t count) {
    sum_runs<B>(runs, flags, count + static_cast<std::size_t>(m - B));
    add_runs<B>(out, runs, m / B, flags, m % B, count);
}

void count_tall(std::uint8_t* out, const std::uint8_t* flags, std::uint8_t* runs, int m,
                std::size_t count) {
    int best = 3;
    const auto reads = [m](int b) { return b + m / b + m % b; };
    for (int b : {5, 7, 9, 11})
        if (reads(b) < reads(best)) best = b;
    switch (best) {
        case 3: return count_tall_as<3>(out, flags, runs, m, count);
        case 5: return count_tall_as<5>(out, flags, runs, m, count);
        case 7: return count_tall_as<7>(out, flags, runs, m, count);
        case 9: return count_tall_as<9>(out, flags, runs, m, count);
        default: return count_tall_as<11>(out, flags, runs, m, count);
    }
}

// The first columns of a strip: total = before + count, the count kept in
// the column's slot.
template <int M, class Total>
VARNETS_PASS void add_and_keep(Total* __restrict total, const Total* __restrict before,
                               const std::uint8_t* __restrict flags, std::uint8_t* __restrict slot,
                               std::size_t count) {
    in_blocks(count, [=](std::size_t r) {
        const unsigned e = column_count<M>(flags, r);
        total[r] = static_cast<Total>(before[r] + e);
        slot[r] = static_cast<std::uint8_t>(e);
    });
}

// One output column in one pass: the entering column's count joins the
// total, the verdict is whether it is first_true .. first_true + span - 1,
// and the next total drops the leaving column's count. The entering count
// is kept for when that column leaves.
template <int M, class Total>
VARNETS_PASS void judge_and_slide(Total* __restrict next, const Total* __restrict total,
                                  const std::uint8_t* __restrict flags,
                                  const std::uint8_t* __restrict leaving,
                                  std::uint8_t* __restrict entering, std::uint8_t* __restrict out,
                                  Total first_true, Total span, std::size_t count) {
    in_blocks(count, [=](std::size_t r) {
        const unsigned e = column_count<M>(flags, r);
        const auto t = static_cast<Total>(total[r] + e);
        out[r] = static_cast<Total>(t - first_true) < span;
        next[r] = static_cast<Total>(t - leaving[r]);
        entering[r] = static_cast<std::uint8_t>(e);
    });
}

// A window one column wide: the column's count alone.
template <int M, class Total>
VARNETS_PASS void judge_column(const std::uint8_t* __restrict flags, std::uint8_t* __restrict out,
                               Total first_true, Total span, std::size_t count) {
    in_blocks(count, [=](std::size_t r) {
        const auto e = static_cast<Total>(column_count<M>(flags, r));
        out[r] = static_cast<Total>(e - first_true) < span;
    });
}

// A full m x n window of equal doubled weights w: the false weight of a
// window is w times its count of zeros. Per strip, each image column's
// zeros are counted over m rows (bytes, as m <= 255); a running total, in
// bytes where m * n fits, adds the column entering the window and drops the
// one leaving it, whose count a ring of n slots keeps. Every step is a pass
// over contiguous rows, so it runs a vector of rows at a time. M = m for
// the small windows, whose counts are summed in the same pass; M = 1 for
// the others, counted beforehand.
template <class Total, int M>
void count_boxes_in(const std::uint8_t* src, std::uint8_t* dst, std::size_t rows, std::size_t cols,
                    std::size_t pages, int m, int n, std::int64_t w, std::int64_t threshold) {
    const std::size_t strip = std::min(box_strip_rows, rows);
    const std::ptrdiff_t row_reach = (m - 1) / 2, col_reach = (n - 1) / 2;
    const auto last_col = static_cast<std::ptrdiff_t>(cols) - 1;
    const auto last_row = static_cast<std::ptrdiff_t>(rows) - 1;
    // The counts whose verdict is true: k * w < threshold is monotone in k,
    // so they are one run lo .. hi - 1 (none when lo == hi).
    const int most = m * n;
    int lo = 0;
    while (lo <= most && !(lo * w < threshold)) ++lo;
    int hi = lo;
    while (hi <= most && hi * w < threshold) ++hi;
    const auto first_true = static_cast<Total>(lo), true_span = static_cast<Total>(hi - lo);
    const std::size_t span = strip + static_cast<std::size_t>(m) - 1;
    const bool counted_before = M != m;
    buffer<std::uint8_t> flags(2 * span), runs(counted_before ? span : 0),
        counts(counted_before ? 2 * strip : 0);
    const auto slots = static_cast<std::size_t>(n);
    buffer<std::uint8_t> ring(slots * strip);
    buffer<Total> totals(2 * strip);
    for (std::size_t page = 0; page < pages; ++page)
        for (std::size_t s0 = 0; s0 < rows; s0 += strip) {
            const std::uint8_t* page_src = src + page * rows * cols;
            std::uint8_t* page_dst = dst + page * rows * cols;
            const std::size_t h = std::min(strip, rows - s0);
            // Flags cover image rows first .. first + used - 1, the strip's
            // with row_reach more each side; those outside the image repeat
            // its edge rows.
            const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(s0) - row_reach;
            const auto used = static_cast<std::ptrdiff_t>(h) + m - 1;
            const std::ptrdiff_t inside_from = std::clamp<std::ptrdiff_t>(-first, 0, used);
            const std::ptrdiff_t inside_to =
                std::clamp<std::ptrdiff_t>(last_row + 1 - first, inside_from, used);
            // Zero flags of image column p (clamped), into one half of the
            // buffers; summed over the m rows already unless the pass does
            // it. The passes read the flags of one column while the next
            // column's are made in the other half: rows read at an offset
            // from a store still in flight would wait for it.
            bool half = false;
            const auto column_flags = [&](std::ptrdiff_t p) -> const std::uint8_t* {
                half = !half;
                const std::uint8_t* column =
                    page_src +
                    static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(p, 0, last_col)) * rows;
                std::uint8_t* z = flags.data() + (half ? span : 0);
                for (std::ptrdiff_t i = 0; i < inside_from; ++i) z[i] = column[0] == 0;
                flag_zeros(z + inside_from, column + (first + inside_from),
                           static_cast<std::size_t>(inside_to - inside_from));
                for (std::ptrdiff_t i = inside_to; i < used; ++i) z[i] = column[last_row] == 0;
                if (!counted_before) return z;
                std::uint8_t* sums = counts.data() + (half ? strip : 0);
                count_tall(sums, z, runs.data(), m, h);
                return sums;
            };
            // Columns from_col .. cols - 1 + col_reach, each passed its
            // flags and its place in that run.
            const std::ptrdiff_t from_col = -col_reach;
            const auto each_column = [&](auto&& pass) {
                const auto to_col = static_cast<std::ptrdiff_t>(cols) + col_reach;
                const std::uint8_t* ready = column_flags(from_col);
                for (std::ptrdiff_t p = from_col; p < to_col; ++p) {
                    const std::uint8_t* current = ready;
                    if (p + 1 < to_col) ready = column_flags(p + 1);
                    pass(p, current);
                }
            };
            if (n == 1) {
                each_column([&](std::ptrdiff_t c, const std::uint8_t* f) {
                    judge_column<M, Total>(f, page_dst + static_cast<std::size_t>(c) * rows + s0,
                                           first_true, true_span, h);
                });
                continue;
            }
            Total* total = totals.data();
            Total* next = totals.data() + strip;
            std::fill(next, next + h, 0);
            // The first n - 1 columns only join the total: column p's count
            // goes to slot p + col_reach. Then each column p that enters
            // gives output column p - col_reach; the leaving column's slot
            // is the next one's entering slot.
            std::size_t leaving = 0, entering = slots - 1;
            each_column([&](std::ptrdiff_t p, const std::uint8_t* f) {
                std::swap(total, next);
                if (p < col_reach) {
                    add_and_keep<M, Total>(
                        next, total, f,
                        ring.data() + static_cast<std::size_t>(p + col_reach) * strip, h);
                    return;
                }
                const auto c = static_cast<std::size_t>(p - col_reach);
                judge_and_slide<M, Total>(next, total, f, ring.data() + leaving * strip,
                                          ring.data() + entering * strip, page_dst + c * rows + s0,
                                          first_true, true_span, h);
                entering = leaving;
                if (++leaving == slots) leaving = 0;
            });
        }
}

template <class Total>
void count_boxes_of(const std::uint8_t* src, std::uint8_t* dst, std::size_t rows, std::size_t cols,
                    std::size_t pages, int m, int n, std::int64_t w, std::int64_t threshold) {
    switch (m) {
        case 3: return count_boxes_in<Total, 3>(src, dst, rows, cols, pages, m, n, w, threshold);
        case 5: return count_boxes_in<Total, 5>(src, dst, rows, cols, pages, m, n, w, threshold);
        case 7: return count_boxes_in<Total, 7>(src, dst, rows, cols, pages, m, n, w, threshold);
        case 9: return count_boxes_in<Total, 9>(src, dst, rows, cols, pages, m, n, w, threshold);
        case 11: return count_boxes_in<Total, 11>(src, dst, rows, cols, pages, m, n, w, threshold);
        default: return count_boxes_in<Total, 1>(src, dst, rows, cols, pages, m, n, w, threshold);
    }
}

// Totals in bytes where the window's counts 0 .. m * n, and the run of
// them whose verdict is true, fit (m * n < 255), else in 16 bits.
void count_boxes(const std::uint8_t* src, std::uint8_t* dst, std::size_t rows, std::size_t cols,
                 std::size_t pages, int m, int n, std::int64_t w, std::int64_t threshold) {
    static_assert(max_window_side <= 255 && max_window_side * max_window_side <= 65535);
    (m * n < 255 ? count_boxes_of<std::uint8_t>
                 : count_boxes_of<std::uint16_t>)(src, dst, rows, cols, pages, m, n, w, threshold);
}

}  // namespace
}  // namespace varnets::engine

#undef VARNETS_PASS

#endif
