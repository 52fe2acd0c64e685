#include "db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/debug_log.h"
#include "common/fs.h"
#include "db/schema.h"
#include "db/seeds.h"

namespace tarnwick {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

// Creates the folder and its missing parents 0700 (the providers' keys live in
// the file inside). Answers 0 or the errno of the first failure.
int make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) == 0) continue;
    int e = errno;
    if (e != EEXIST) return e;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

// SQLite creates a new file 0644 and gives its journal the file's mode, so a
// missing file is made 0600 before SQLite opens it. Anything already at the
// path is left to the ownership check and to SQLite.
void create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Database::Database(std::unique_ptr<SQLite::Database> conn) : conn_(std::move(conn)) {}

Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::init(const std::filesystem::path& app_data_dir) {
  if (int e = make_private_dirs(app_data_dir); e != 0) {
    return Err("Failed to create app data dir: " + os_error_text(e));
  }
  if (Status st = check_own_private(app_data_dir); !st)
    return Err(std::string(kUnsafeAppDataDirText) + st.error());
  const std::filesystem::path db_path = app_data_dir / "tarnwick.db";
  append_debug_log("[Database::init] db_path=" + db_path.string());

  const std::string path_text = db_path.string();
  if (path_text.find('\0') != std::string::npos) {
    // SQLite takes a C string; a NUL would silently open a different file.
    return Err(std::string("Failed to open database: ") + sqlite3_errstr(SQLITE_CANTOPEN));
  }
  create_private_file(db_path);
  if (Status st = check_own_private(db_path); !st)
    return Err("Failed to open database: " + st.error());

  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(path_text.c_str(), kOpenFlags, kBusyTimeoutMs);
    // Debian's SQLite leaves enforcement off by default; the schema relies on it.
    conn->exec("PRAGMA foreign_keys = ON");
  } catch (const SQLite::Exception& e) {
    return Err(std::string("Failed to open database: ") + e.what());
  }

  std::unique_ptr<Database> db(new Database(std::move(conn)));
  // The versions and the seeds run inside one transaction, each as a step of
  // its own in it: a first start then costs one commit (a few disk flushes)
  // instead of one per version and catalogue, and a start that dies half-way
  // leaves the file as it was, so the next one does everything again. On a
  // failure the steps before it are committed, as they were when each was a
  // transaction of its own.
  if (auto st = db->with_lock([](SQLite::Database& c) { c.exec("BEGIN"); }); !st)
    return Err(st.error());
  Status steps = [&]() -> Status {
    for (const auto& m : migrations()) {
      if (auto st = apply_migration(*db, m.version, m.statements); !st) return st;
    }
    return seed_catalogues(*db);
  }();
  Status committed = db->with_lock([](SQLite::Database& c) {
    // SQLite ends the transaction by itself after some errors (a full disk).
    if (!sqlite3_get_autocommit(c.getHandle())) c.exec("COMMIT");
  });
  if (!steps) return Err(steps.error());
  if (!committed) return Err(committed.error());
  return db;
}

}  // namespace tarnwick
