#pragma once
// A transaction that also nests: on its own it is a transaction of its own (a
// SAVEPOINT outside any transaction begins one and its RELEASE commits), and
// inside Database::init's start-up transaction it is a step that can be undone
// alone. SQLiteCpp's Transaction refuses to nest, and its Savepoint rolls back
// without releasing, which would leave a transaction of its own open.
#include <SQLiteCpp/Database.h>

#include <string>

namespace tarnwick {

class NestedTransaction {
 public:
  // `name` is a fixed identifier of ours, never outside text.
  NestedTransaction(SQLite::Database& c, std::string name) : c_(c), name_(std::move(name)) {
    c_.exec("SAVEPOINT " + name_);
  }
  NestedTransaction(const NestedTransaction&) = delete;
  NestedTransaction& operator=(const NestedTransaction&) = delete;
  ~NestedTransaction() {
    if (done_) return;
    // Either can fail when SQLite already rolled the whole transaction back
    // (a full disk, an I/O error); there is nothing left to undo then.
    try {
      c_.exec("ROLLBACK TO " + name_);
    } catch (const SQLite::Exception&) {
    }
    try {
      c_.exec("RELEASE " + name_);
    } catch (const SQLite::Exception&) {
    }
  }
  void commit() {
    c_.exec("RELEASE " + name_);
    done_ = true;
  }

 private:
  SQLite::Database& c_;
  std::string name_;
  bool done_ = false;
};

}  // namespace tarnwick
