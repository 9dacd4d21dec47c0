#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kavrel/store/error.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/store/sealer.hpp"
#include "kavrel/store/sqlite.hpp"

// Reading a long list of rows: the connection is read on the calling thread only, while unsealing, decoding
// and what the caller makes of each row, most of a long list's time, run on helper threads once the list
// turns out long.
namespace kavrel::store {

namespace detail {

inline constexpr std::size_t kChunkRows = 1024;

template <class Acc>
struct Chunk {
    KeptRows raw;
    Acc out{};
    std::optional<StoreError> failure;  // the first in the chunk; the rows after it are not decoded

    template <class Fold>
    void decode(const SecretSealer& sealer, Fold& fold) {
        for (const auto& r : raw.rows()) {
            auto row = decode_row(sealer, r);
            if (!row) {
                failure = std::move(row.error());
                break;
            }
            fold(out, std::move(*row));
        }
        raw = {};
    }
};

// Hands whole chunks from the reading thread to the decoding threads.
template <class Acc>
class ChunkQueue {
  public:
    void push(Chunk<Acc> chunk) {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
        ready_.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    // The next chunk to decode, or nullptr once closed and drained. Chunks never move once queued.
    Chunk<Acc>* take(bool wait) {
        std::unique_lock lock(mutex_);
        if (wait) ready_.wait(lock, [&] { return next_ < chunks_.size() || closed_; });
        return next_ < chunks_.size() ? &chunks_[next_++] : nullptr;
    }
    std::deque<Chunk<Acc>>& chunks() { return chunks_; }  // only after every decoder has ended

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk<Acc>> chunks_;
    std::size_t next_ = 0;
    bool closed_ = false;
};

}  // namespace detail

// Reads every row of a started statement that selected PROXY_COLUMNS and hands each, decoded, to
// fold(chunk, row), which keeps in the chunk's Acc what the caller needs of the row. A chunk is up to 1024
// consecutive rows; fold sees them in order, and runs for different chunks on several threads at once. The
// statement is let go as soon as the last row is read, and read_done called then: the rest only unseals and
// decodes, so the caller may release the connection. The first failure in row order decides, as if the rows
// had been read and decoded one by one.
template <class Acc, class Fold>
std::expected<std::vector<Acc>, StoreError> fold_row_chunks(sqlite::Statement stmt,
                                                            const SecretSealer& sealer, Fold fold,
                                                            const std::function<void()>& read_done = {}) {
    detail::ChunkQueue<Acc> queue;
    std::vector<std::jthread> helpers;
    auto start_helpers = [&] {
        std::size_t n = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) - 1;
        for (std::size_t i = 0; i < n; ++i)
            helpers.emplace_back([&] {
                while (detail::Chunk<Acc>* c = queue.take(true)) c->decode(sealer, fold);
            });
    };

    std::optional<StoreError> read_failure;
    detail::Chunk<Acc> current;
    for (;;) {
        auto more = stmt.step();
        if (!more) {
            read_failure = store_error::Database{std::move(more.error())};
            break;
        }
        if (!*more) break;
        auto raw = read_row(stmt);
        if (!raw) {
            read_failure = std::move(raw.error());
            break;
        }
        current.raw.keep(*raw);
        if (current.raw.size() == detail::kChunkRows) {
            if (helpers.empty()) start_helpers();
            queue.push(std::move(current));
            current = detail::Chunk<Acc>{};
        }
    }
    stmt = sqlite::Statement();
    if (read_done) read_done();
    if (current.raw.size() > 0) queue.push(std::move(current));
    queue.close();
    while (detail::Chunk<Acc>* c = queue.take(false)) c->decode(sealer, fold);
    for (auto& h : helpers) h.join();

    for (auto& c : queue.chunks()) {
        if (c.failure) return std::unexpected(std::move(*c.failure));
    }
    if (read_failure) return std::unexpected(std::move(*read_failure));
    std::vector<Acc> out;
    out.reserve(queue.chunks().size());
    for (auto& c : queue.chunks()) out.push_back(std::move(c.out));
    return out;
}

// Every row of a started statement, whole, or the first failure.
inline std::expected<std::vector<StoredProxy>, StoreError> collect_rows(sqlite::Statement stmt,
                                                                        const SecretSealer& sealer) {
    auto chunks = fold_row_chunks<std::vector<StoredProxy>>(
        std::move(stmt), sealer,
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
