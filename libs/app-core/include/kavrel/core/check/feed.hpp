#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/check/records.hpp"

// A check run's rows, read as the run goes rather than all before it starts: a million rows read first took
// twenty seconds and a third of a gigabyte before the first result, and a Cancel waited for all of them.
namespace kavrel::core {

// Each id once, at its first place.
std::vector<std::int64_t> first_of_each(std::span<const std::int64_t> ids);

// How many of the distinct ids name a row; a store failure counts every id (each will then be read, and
// reported, on its own).
std::uint64_t count_rows(AppCore& core, std::span<const std::int64_t> distinct);

// The two branches of a run: the kinds probed directly (HTTP with or without TLS, SOCKS5), and every other.
enum class CheckBranch { Direct, Engine };

// How many ids one read looks at, under one hold of the store lock.
inline constexpr std::size_t kFeedIds = 256;

// One branch's walk over the run's ids, in their order. Each read looks at the next ids under one hold of the
// store lock and gives this branch's inputs among them: a row of its kind that was read, or one of its kind
// (by the kind column; the engine branch takes every row whose kind word is not a direct one) that could
// not be. Ids without a row give nothing.
class CheckFeed {
  public:
    CheckFeed(std::shared_ptr<const std::vector<std::int64_t>> ids, CheckBranch branch)
        : ids_(std::move(ids)), branch_(branch) {}
    std::vector<CheckInput> next(AppCore& core);
    bool done() const { return at_ >= ids_->size(); }

  private:
    std::shared_ptr<const std::vector<std::int64_t>> ids_;
    CheckBranch branch_;
    std::size_t at_ = 0;
};

}  // namespace kavrel::core
