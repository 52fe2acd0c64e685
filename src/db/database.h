#pragma once
// The store handle: the one SQLite connection of the process behind one lock.
//
// How a store operation is written (every query of src/db follows this):
//
//   Result<std::vector<Provider>> get_providers(Database& db) {
//     return db.with_lock([&](SQLite::Database& c) -> Result<std::vector<Provider>> {
//       SQLite::Statement q(c, "SELECT ... FROM providers ORDER BY sort_order");
//       std::vector<Provider> out;
//       while (q.executeStep()) {
//         auto p = provider_from_row(q);
//         if (!p) return Err(p.error());
//         out.push_back(std::move(*p));
//       }
//       return out;
//     });
//   }
//
// Rules:
// - Take the lock once per operation, for all of it. The lambda's statements are
//   created and destroyed inside it, so preparing, stepping, finalising and building
//   SQLite's error text all happen under the lock (the connection has no mutex of
//   its own). An operation that may read without bound (a chat history) takes it
//   once per page instead, so that the UI thread's commands wait for a page at
//   most; the lock is handed over in the order it was asked for, so a waiter
//   gets it between two pages.
// - The lock is not re-entrant. An operation that reuses another runs it before
//   or after its own with_lock, never inside; a nested call answers an error
//   instead of deadlocking.
// - SQLite::Exception (what SQLiteCpp throws for a failed prepare, bind, step or
//   exec) becomes the error text SQLite gave, unchanged, and does not poison.
//   Texts of the operation's own are returned as Err(...) from the lambda.
// - Any other exception escaping the lambda poisons the lock for the rest of the
//   process: the operation answers that exception's text and every later one
//   answers kPoisonedText. Parse JSON without exceptions (json::parse(s, nullptr,
//   false)) and dump it with dump_json, so outside text cannot poison the store.
// - Bind every value (?1, ?2, ...); never format a value into SQL.
// - The lambda may return T (answered as Result<T>), Result<T> (answered as is)
//   or nothing (answered as Status).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/fifo_mutex.h"
#include "common/result.h"

namespace tarnwick {

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";
inline constexpr const char* kReentrantText = "store lock is already held by this thread";

namespace detail {
template <class R>
struct LockResult {
  using type = Result<R>;
};
template <class T>
struct LockResult<Result<T>> {
  using type = Result<T>;
};
template <>
struct LockResult<void> {
  using type = Status;
};
template <>
struct LockResult<Status> {
  using type = Status;
};
}  // namespace detail

class Database {
 public:
  // Opens (creating when missing) <app_data_dir>/tarnwick.db, brings the schema
  // up to date and seeds the catalogues. The folder is created 0700 with its
  // missing parents; the file is 0600 and its journal inherits that mode. A
  // folder or file that is not the user's own, or that others can write to, is
  // refused before anything is read from it or written to it (check_own_private);
  // one of ours that others can only read loses that access. The caller resolves the folder
  // without creating it (platform's app_data_path()), so that a missing roaming
  // folder is its "Failed to get app data dir: unknown path" and a folder that
  // cannot be made is this function's "Failed to create app data dir: ...".
  static Result<std::unique_ptr<Database>> init(const std::filesystem::path& app_data_dir);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  template <class F>
  auto with_lock(F&& f) ->
      typename detail::LockResult<std::invoke_result_t<F, SQLite::Database&>>::type {
    using R = std::invoke_result_t<F, SQLite::Database&>;
    using Out = typename detail::LockResult<R>::type;
    if (owner_.load() == std::this_thread::get_id()) return Err(kReentrantText);
    std::lock_guard<FifoMutex> guard(mutex_);
    if (poisoned_.load()) return Err(kPoisonedText);
    OwnerMark mark(owner_);
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(*conn_);
        return Out{};
      } else {
        return Out(std::forward<F>(f)(*conn_));
      }
    } catch (const SQLite::Exception& e) {
      return Err(e.what());
    } catch (const std::exception& e) {
      poisoned_.store(true);
      return Err(e.what());
    } catch (...) {
      poisoned_.store(true);
      return Err("unknown exception");
    }
  }

  bool poisoned() const { return poisoned_.load(); }
  // Operations waiting for the lock while another holds it.
  uint64_t waiting() const { return mutex_.waiting(); }

 private:
  explicit Database(std::unique_ptr<SQLite::Database> conn);

  struct OwnerMark {
    std::atomic<std::thread::id>& owner;
    explicit OwnerMark(std::atomic<std::thread::id>& o) : owner(o) {
      owner.store(std::this_thread::get_id());
    }
    ~OwnerMark() { owner.store(std::thread::id{}); }
  };

  FifoMutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::thread::id> owner_{};
  std::unique_ptr<SQLite::Database> conn_;
};

}  // namespace tarnwick
