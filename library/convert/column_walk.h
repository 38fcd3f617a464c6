// The walk over the columns of a pair of rows, written once for every form
// of the conversion: whole blocks, the overlapping last block, the prefetch
// schedule and the choice of stores. Each form instantiates it with its own
// blocks, in its own file: everything here has internal linkage and holds no
// instruction of any set, so each copy is compiled with its file's flags and
// nothing built for one instruction set is linked into another's callers.
//
// A level of a walk is an object with
//   kColumns        the columns of one block;
//   kWidestWrite    its widest non-temporal store (Write::Cached: none);
//   Block<write>(rows, ahead)
//                   one block at rows' start, asking for the lines `ahead`
//                   bytes on in each source row (a level that does not
//                   prefetch ignores it);
// and optionally
//   Run(rows, blocks)   that many whole blocks in one call, cached, for a
//                       kernel that walks them itself;
//   Narrower()          the level for rows narrower than one block.
#pragma once

#include <stdint.h>

namespace {

// A pair of RGBA rows (a last odd row twice), their luma rows and their
// chroma row.
struct RowPair {
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* yTop;
    uint8_t* yBottom;
    uint8_t* uv;

    RowPair At(uint32_t x) const {
        const uintptr_t bytes = 4 * static_cast<uintptr_t>(x);
        return RowPair{top + bytes, bottom + bytes, yTop + x, yBottom + x, uv + x};
    }
};

// How a block writes its planes: ordinary stores, or non-temporal ones
// (which skip reading each line first) of 32 or 16 bytes.
enum class Write {
    Cached,
    Stream16,
    Stream32,
};

// A single thread's misses to memory run out of line buffers long before
// the bandwidth: asking for the lines of both rows well ahead keeps more in
// flight (about half as fast again from memory, the same in cache). With the
// next pair's rows asked for near a row's end, 4 KiB ahead moved the bytes
// fastest of 2, 4, 6 and 8 KiB.
constexpr intptr_t kPrefetchBytes = 4096;

// The lines asked for lie kPrefetchBytes ahead in each row, and near the
// row's end as far into the next pair's rows (one pitch further on), whose
// start the hardware's own prefetch does not see coming.
class PrefetchSchedule {
public:
    PrefetchSchedule(const RowPair& rows, uint32_t width)
        : nextPairFrom_(width > kPrefetchBytes / 4 ? width - static_cast<uint32_t>(kPrefetchBytes / 4) : 0),
          nextPairAhead_(kPrefetchBytes + (rows.bottom - rows.top)) {}

    intptr_t AheadAt(uint32_t x) const { return x < nextPairFrom_ ? kPrefetchBytes : nextPairAhead_; }

private:
    uint32_t nextPairFrom_;
    intptr_t nextPairAhead_;
};

// Non-temporal stores only where asked for and where every plane of the row
// is aligned to the store.
template <Write widest>
Write WriteFor(const RowPair& rows, bool stream) {
    const uintptr_t planes = reinterpret_cast<uintptr_t>(rows.yTop) | reinterpret_cast<uintptr_t>(rows.yBottom) |
                             reinterpret_cast<uintptr_t>(rows.uv);
    if (!stream || widest == Write::Cached) return Write::Cached;
    if (widest == Write::Stream32 && (planes & 31) == 0) return Write::Stream32;
    return (planes & 15) == 0 ? Write::Stream16 : Write::Cached;
}

// The whole blocks of columns [from, width); returns the first column after them.
template <Write write, class Level>
uint32_t WholeBlocks(const Level& level, const RowPair& rows, uint32_t from, uint32_t width) {
    constexpr uint32_t kColumns = Level::kColumns;
    if constexpr (requires { level.Run(rows, 1u); }) {
        static_assert(write == Write::Cached, "a level that runs its own blocks writes cached");
        const uint32_t blocks = (width - from) / kColumns;
        if (blocks != 0) level.Run(rows.At(from), blocks);
        return from + blocks * kColumns;
    } else {
        const PrefetchSchedule prefetch(rows, width);
        uint32_t x = from;
        for (; x + kColumns <= width; x += kColumns) level.template Block<write>(rows.At(x), prefetch.AheadAt(x));
        return x;
    }
}

// Columns [from, width) of a pair of rows in blocks of the level, `from` a
// multiple of its block (the columns before it are done); returns the
// columns done from 0. Columns left over past the last whole block go
// through one more block that ends at `width`, overlapping the one before
// (it rewrites those columns with the same bytes); rows narrower than a
// block go to the narrower level, if there is one. With `stream`, rows whose
// planes are aligned are written with non-temporal stores but for the
// overlapping block; the caller fences them once a frame.
template <class Level>
uint32_t WalkColumns(const Level& level, const RowPair& rows, uint32_t from, uint32_t width, bool stream) {
    constexpr uint32_t kColumns = Level::kColumns;
    if (width < kColumns) {
        if constexpr (requires { level.Narrower(); }) return WalkColumns(level.Narrower(), rows, from, width, false);
        return from;
    }
    uint32_t x = 0;
    const Write write = WriteFor<Level::kWidestWrite>(rows, stream);
    if constexpr (Level::kWidestWrite == Write::Stream32)
        if (write == Write::Stream32) x = WholeBlocks<Write::Stream32>(level, rows, from, width);
    if constexpr (Level::kWidestWrite != Write::Cached)
        if (write == Write::Stream16) x = WholeBlocks<Write::Stream16>(level, rows, from, width);
    if (write == Write::Cached) x = WholeBlocks<Write::Cached>(level, rows, from, width);
    if (x != width) level.template Block<Write::Cached>(rows.At(width - kColumns), kPrefetchBytes);
    return width;
}

}  // namespace
