/*
 * Runs one pass over a book file through mmap windows in several configurations, so that they can
 * be timed side by side. pass_designs lists the variants. run_design maps the file window by
 * window, once or twice, with the advice its variant asks for. grade_window grades each window in
 * chunks of 64 pages of learning values: a first sweep marks which pages hold a change, those
 * stretches are populated for writing, and a second sweep stores into only those pages.
 */
#include "pass_designs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "bench_support.h"
#include "book/book.h"
#include "book/rule.h"

namespace {

constexpr std::int64_t page = 4096;
// One 64-bit mask covers a chunk, with one bit per page.
constexpr int chunk_pages = 64;

std::int32_t earned(const char* record) {
    return learning_value_for(stored_frequency(record), t1, t2, t3);
}

// The first record whose learning value lies at or past `byte`.
std::int64_t first_with_value_from(std::int64_t byte) {
    // Rounds up. Byte 4096 gives (4096 - 16 + 19) / 20 = 204, and record 204's value starts
    // exactly at 4096, while record 203's starts at 4076. The max keeps bytes before record 0's
    // value at record 0.
    return std::max<std::int64_t>(0,
                                  (byte - learning_value_offset + record_size - 1) / record_size);
}

char* map_or_fail(int fd, std::int64_t offset, std::int64_t length, int protection) {
    void* mapped =
        mmap(nullptr, static_cast<std::size_t>(length), protection, MAP_SHARED, fd, offset);
    if (mapped == MAP_FAILED) {
        fail("mmap failed");
    }
    return static_cast<char*>(mapped);
}

// Records [from, to) of the window of `mapped` bytes at `offset`, read
// through `reads` and stored through `stores`, a chunk of 64 pages of learning values at a time.
void grade_window(const pass_design& d, char* reads, char* stores, std::int64_t offset,
                  std::int64_t mapped, std::int64_t from, std::int64_t to, std::int32_t* values) {
    // Each turn takes the records whose values lie in the 64 pages from the one holding record
    // first's value. Those pages end past that value, so end is always past first and the loop
    // moves on.
    for (std::int64_t first = from; first < to;) {
        const std::int64_t first_page = (first * record_size + learning_value_offset) / page;
        // The first record with its value in page k of the chunk, held to [first, to], so pages
        // past to hold no records.
        const auto in_page = [&](int k) {
            return std::clamp(first_with_value_from((first_page + k) * page), first, to);
        };
        const std::int64_t end = in_page(chunk_pages);
        std::uint64_t changed = 0;
        // Sets bit k when any value in page k differs. Without values_first, the sweep stops at a
        // page's first difference, since the store sweep goes over that page again.
        for (int k = 0; k < chunk_pages; ++k) {
            std::uint32_t differs = 0;
            for (std::int64_t i = in_page(k); i < in_page(k + 1); ++i) {
                const char* record = reads + (i * record_size - offset);
                ask_for_line_ahead(record);
                const std::int32_t value = earned(record);
                differs |= static_cast<std::uint32_t>(value ^ stored_learning_value(record));
                if (d.values_first) {
                    values[i - first] = value;
                } else if (differs != 0) {
                    break;
                }
            }
            changed |= std::uint64_t{differs != 0} << k;
        }
        // Each run of consecutive changed pages is populated for writing in one call, with the
        // length cut at the mapping's end. A run reaching bit 63 clears the mask outright, because
        // a shift by 64 is undefined.
        for (std::uint64_t rest = changed; rest != 0;) {
            const int begin = std::countr_zero(rest);
            const int stop = begin + std::countr_one(rest >> begin);
            const std::int64_t at = (first_page + begin) * page - offset;
            const std::int64_t length = std::min((stop - begin) * page, mapped - at);
            (void)madvise(stores + at, static_cast<std::size_t>(length), MADV_POPULATE_WRITE);
            rest = stop >= 64 ? 0 : rest & (~std::uint64_t{0} << stop);
        }
        // Stores every value in each changed page, including those that already hold, which get
        // their own bytes back.
        for (std::uint64_t rest = changed; rest != 0; rest &= rest - 1) {
            const int k = std::countr_zero(rest);
            for (std::int64_t i = in_page(k); i < in_page(k + 1); ++i) {
                const char* record = reads + (i * record_size - offset);
                ask_for_line_ahead(record);
                char* value = stores + (i * record_size + learning_value_offset - offset);
                store_le32(value, d.values_first ? values[i - first] : earned(record));
            }
        }
        first = end;
    }
}

}  // namespace

std::vector<pass_design> pass_designs() {
    std::vector<pass_design> designs(7);
    designs[0].name = "as the pass: 2 MiB windows, each mapped twice";
    designs[1].name = "one mapping, changed stretches made writable in place";
    designs[1].one_mapping = true;
    designs[2].name = "8 MiB windows";
    designs[2].window = std::int64_t{8} << 20;
    designs[3].name = "one window: the whole book, mapped twice";
    designs[3].window = 0;
    designs[4].name = "no huge-page advice";
    designs[4].huge_pages = false;
    designs[5].name = "next window not asked for";
    designs[5].next_window_asked = false;
    designs[6].name = "values worked out first, then stored";
    designs[6].values_first = true;
    return designs;
}

std::int64_t mapped_at_once(const pass_design& design, std::int64_t size) {
    // The window plus the page for the record that crosses its end, capped at the book; window 0
    // means the whole book.
    const std::int64_t window = design.window > 0 ? std::min(design.window + page, size) : size;
    return design.one_mapping ? window : 2 * window;
}

void run_design(const pass_design& d, const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR);
    struct stat about {};
    if (fd < 0 || fstat(fd, &about) != 0) {
        fail("cannot open " + path.string());
    }
    const std::int64_t size = about.st_size;
    const std::int64_t records = size / record_size;
    // Windows stay page multiples, so every offset handed to mmap is page-aligned.
    const std::int64_t window = d.window > 0 ? d.window : (size + page - 1) / page * page;
    // 64 pages hold 262144 value bytes, so at most 13108 values fall in a chunk.
    std::vector<std::int32_t> values(chunk_pages * page / record_size + 1);
    for (std::int64_t offset = 0; offset < records * record_size; offset += window) {
        // A page more than the window, for the record that crosses its end.
        const std::int64_t length = std::min(window + page, size - offset);
        char* stores = map_or_fail(fd, offset, length, PROT_READ | PROT_WRITE);
        char* reads = d.one_mapping ? stores : map_or_fail(fd, offset, length, PROT_READ);
        const auto bytes = static_cast<std::size_t>(length);
        // Asks for the stretch past this mapping to be read ahead while this one is graded.
        if (d.next_window_asked) {
            (void)posix_fadvise(fd, offset + length, length, POSIX_FADV_WILLNEED);
        }
        if (d.huge_pages) {
            (void)madvise(reads, bytes, MADV_HUGEPAGE);
            (void)madvise(stores, bytes, MADV_HUGEPAGE);
        }
        (void)madvise(reads, bytes, MADV_POPULATE_READ);
        // These are the records starting in this window. With 2 MiB windows, record 104857 starts
        // at 2097140 and ends 8 bytes past the window, inside the extra page.
        const std::int64_t from = (offset + record_size - 1) / record_size;
        const std::int64_t to =
            std::min(records, (offset + window + record_size - 1) / record_size);
        grade_window(d, reads, stores, offset, length, from, to, values.data());
        // With one mapping, reads is stores, so it is unmapped once.
        if ((!d.one_mapping && munmap(reads, bytes) != 0) || munmap(stores, bytes) != 0) {
            fail("munmap failed");
        }
    }
    if (close(fd) != 0) {
        fail("close failed");
    }
}
