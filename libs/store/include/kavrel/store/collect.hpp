#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kavrel/store/error.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/store/sealer.hpp"
#include "kavrel/store/sqlite.hpp"
#include "kavrel/sync/cond_var.hpp"
#include "kavrel/sync/mutex.hpp"

// Reading a long list of rows: the connection is read on the calling thread only, while unsealing, decoding
// and what the caller makes of each row run on helper threads once the list turns out long.
namespace kavrel::store {

namespace detail {

inline constexpr std::size_t kChunkRows = 1024;

template <class Acc>
struct Chunk {
    KeptRows raw;
    Acc out{};
    std::optional<StoreError> failure;  // the first in the chunk; the rows after it are not decoded

    template <class Decode, class Fold>
    void decode(const Decode& decode_one, Fold& fold) {
        for (const auto& r : raw.rows()) {
            auto row = decode_one(r);
            if (!row) {
                failure = std::move(row.error());
                break;
            }
            fold(out, std::move(*row));
        }
        raw = {};
    }
};

// Hands whole chunks from the reading thread to the decoding threads. The reader waits while `ahead` chunks
// are read and not yet taken, so that a long list is never held whole as rows.
template <class Acc>
class ChunkQueue {
  public:
    explicit ChunkQueue(std::size_t ahead) : ahead_(ahead) {}
    void push(Chunk<Acc> chunk, bool wait) {
        auto held = mutex_.lock();
        while (wait && chunks_.size() - next_ >= ahead_) taken_.wait(held);
        chunks_.push_back(std::move(chunk));
        ready_.notify_one();
    }
    void close() {
        auto held = mutex_.lock();
        closed_ = true;
        ready_.notify_all();
    }
    // The next chunk to decode, or nullptr once closed and drained. Chunks never move once queued.
    Chunk<Acc>* take(bool wait) {
        auto held = mutex_.lock();
        while (wait && next_ == chunks_.size() && !closed_) ready_.wait(held);
        if (next_ == chunks_.size()) return nullptr;
        taken_.notify_one();
        return &chunks_[next_++];
    }
    // Every chunk, once every decoder has ended.
    std::deque<Chunk<Acc>> take_all() {
        auto held = mutex_.lock();
        return std::move(chunks_);
    }

  private:
    sync::Mutex mutex_;
    sync::CondVar ready_;
    sync::CondVar taken_;
    std::deque<Chunk<Acc>> chunks_ KAVREL_GUARDED_BY(mutex_);
    std::size_t next_ KAVREL_GUARDED_BY(mutex_) = 0;
    const std::size_t ahead_;
    bool closed_ KAVREL_GUARDED_BY(mutex_) = false;
};

}  // namespace detail

// Reads every row of a started statement with read(stmt) (read_row or read_shown_row) and hands each,
// decoded by decode(raw) (decode_row or decode_shown_row with the store's sealer), to fold(chunk, row), which
// keeps in the chunk's Acc what the caller needs of the row. A chunk is up to 1024 consecutive rows; fold
// sees them in order, and runs for different chunks on several threads at once. The statement is let go as
// soon as the last row is read, and read_done called then: the rest only unseals and decodes, so the caller
// may release the connection. Once stop is set (by fold, say) no more rows are read or decoded, and what was
// folded is given as it stands. Otherwise the first failure in row order decides, as if the rows had been
// read and decoded one by one.
template <class Acc, class Read, class Decode, class Fold>
std::expected<std::vector<Acc>, StoreError> fold_row_chunks(sqlite::Statement stmt, const Read& read,
                                                            const Decode& decode, Fold fold,
                                                            const std::function<void()>& read_done = {},
                                                            const std::atomic<bool>* stop = nullptr) {
    std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    detail::ChunkQueue<Acc> queue(4 * threads);
    std::vector<std::jthread> helpers;
    auto stopped = [&] { return stop != nullptr && stop->load(); };
    auto start_helpers = [&] {
        for (std::size_t i = 0; i + 1 < threads; ++i)
            helpers.emplace_back([&] {
                while (detail::Chunk<Acc>* c = queue.take(true))
                    if (!stopped()) c->decode(decode, fold);
            });
    };

    std::optional<StoreError> read_failure;
    detail::Chunk<Acc> current;
    while (!stopped()) {
        auto more = stmt.step();
        if (!more) {
            read_failure = store_error::Database{std::move(more.error())};
            break;
        }
        if (!*more) break;
        auto raw = read(stmt);
        if (!raw) {
            read_failure = std::move(raw.error());
            break;
        }
        if (current.raw.size() == 0) current.raw.reserve(detail::kChunkRows);
        current.raw.keep(*raw);
        if (current.raw.size() == detail::kChunkRows) {
            if (helpers.empty()) start_helpers();
            queue.push(std::move(current), !helpers.empty());
            current = detail::Chunk<Acc>{};
        }
    }
    stmt = sqlite::Statement();
    if (read_done) read_done();
    if (current.raw.size() > 0) queue.push(std::move(current), false);
    queue.close();
    while (detail::Chunk<Acc>* c = queue.take(false))
        if (!stopped()) c->decode(decode, fold);
    for (auto& h : helpers) h.join();

    auto chunks = queue.take_all();
    std::vector<Acc> out;
    if (!stopped()) {
        for (auto& c : chunks)
            if (c.failure) return std::unexpected(std::move(*c.failure));
        if (read_failure) return std::unexpected(std::move(*read_failure));
    }
    out.reserve(chunks.size());
    for (auto& c : chunks) out.push_back(std::move(c.out));
    return out;
}

// Every row of a started statement that selected PROXY_COLUMNS, whole, or the first failure.
inline std::expected<std::vector<StoredProxy>, StoreError> collect_rows(sqlite::Statement stmt,
                                                                        const SecretSealer& sealer) {
    auto chunks = fold_row_chunks<std::vector<StoredProxy>>(
        std::move(stmt), read_row, [&](const RawRow& r) { return decode_row(sealer, r); },
        [](std::vector<StoredProxy>& chunk, StoredProxy&& row) { chunk.push_back(std::move(row)); });
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    std::size_t total = 0;
    for (const auto& c : *chunks) total += c.size();
    std::vector<StoredProxy> out;
    out.reserve(total);
    for (auto& c : *chunks) std::move(c.begin(), c.end(), std::back_inserter(out));
    return out;
}

}  // namespace kavrel::store
